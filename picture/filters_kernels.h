// The row kernels behind the sharpening, saturation and brightness/contrast filters, in a
// portable form and an AVX2 form that give the same bytes. Internal to the filters.
#pragma once
#include <cstdint>

// What the per-pixel pass does to a row, in this order: add the sharpening step, move blue
// and red around green, map every byte through the brightness/contrast line.
struct FilterPointParams {
    bool sharpen = false;   // pos/neg rows given
    bool saturate = false;  // saturation != 50
    bool adjust = false;    // brightness/contrast != 50/50
    int saturation = 50;    // 0..100
    int gain = 255;         // ((((contrast - 50) >> 1) + 50) * 255) / 50, 127..382
    int offset = 0;         // brightness - 50
    int cap = 255;          // smallest m with gain * m >= 255 * 255: every m from it maps to 255
    int16_t scaled[511];    // (saturation * d) / 50 for d = -255..255, at d + 255
    uint8_t level[256];     // the brightness/contrast table
};

// Row kernels. Rows are blue, green, red bytes. pos/neg carry the sharpening step of each
// pixel split by sign and limited to 255 (so p + step clamped is p + pos - neg saturated).
// Vector kernels may read up to 16 bytes past the end of pos, neg and the luminance row, and
// write up to 8 bytes past the end of the luminance row.
struct FilterKernels {
    // Luminance of width pixels.
    void (*luminance)(const uint8_t* bgr, int width, uint8_t* out);
    // Sharpening steps for columns from <= c < to of a luminance row with the rows two above
    // and two below; row[c + 2] may run into the next row.
    void (*sharpenSteps)(const uint8_t* up, const uint8_t* row, const uint8_t* down, int from, int to,
                         int strength, uint8_t* pos, uint8_t* neg);
    // The per-pixel pass over width pixels.
    void (*point)(uint8_t* bgr, int width, const uint8_t* pos, const uint8_t* neg, const FilterPointParams& p);
};

extern const FilterKernels kFilterKernelsScalar;
// Null when the build has no AVX2 form.
extern const FilterKernels* const kFilterKernelsAvx2;

// The portable per-pixel pass on pixels [from, width), shared by the vector kernels' tails.
void FilterPointScalar(uint8_t* bgr, int from, int width, const uint8_t* pos, const uint8_t* neg,
                       const FilterPointParams& p);
void FilterLuminanceScalar(const uint8_t* bgr, int from, int width, uint8_t* out);
void FilterSharpenStepsScalar(const uint8_t* up, const uint8_t* row, const uint8_t* down, int from, int to,
                              int strength, uint8_t* pos, uint8_t* neg);
