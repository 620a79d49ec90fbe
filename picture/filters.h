// Picture adjustment filters applied to every decoded picture before it is shown and
// recorded: smoothing, level stretch, white balance, sharpening, saturation, and brightness
// with contrast. A picture is an array of row pointers, rows of width pixels of three bytes
// (blue, green, red); every filter writes back into the same rows. Table lookups and
// integer arithmetic only.
#pragma once
#include <cstdint>

#include "picture/filters_kernels.h"

// White-balance running state: gains are fixed point with 128 = 1.0.
struct WhiteBalanceState {
    uint8_t resample = 1;
    uint8_t started = 1;
    int32_t frame = 0;  // frames into the current 33-frame approach
    int32_t previousBlue = 128, previousRed = 128;
    int32_t targetBlue = 128, targetRed = 128;
};

// What one decoding thread owns for its filters: the white-balance state and the sharpening
// scratch plane. Each decode thread has its own, so two controls never disturb each other.
struct FilterContext {
    WhiteBalanceState whiteBalance;
    uint8_t* luminance = nullptr;  // one byte per pixel of the largest picture
    uint32_t luminanceSize = 0;
    uint8_t* positive = nullptr;   // one row of sharpening steps, split by sign
    uint8_t* negative = nullptr;
    uint32_t rowSize = 0;
};

// Allocates the scratch plane for pictures of up to maxPixels pixels and resets the
// white-balance state. Returns false when memory cannot be had; the context then works
// without sharpening.
bool FilterContextInit(FilterContext* context, uint32_t maxPixels);
// Frees the scratch plane. Safe on a context that was never initialised.
void FilterContextFree(FilterContext* context);

// Luminance of one pixel from the three rounded 0.299/0.587/0.114 tables (at most 255).
uint8_t FilterLuminance(uint8_t blue, uint8_t green, uint8_t red);

// Box (strength < 35), weighted 3x3 (35..69) or weighted 5x5 (70 and above) smoothing, in
// place: pixels above and left of the one computed already hold smoothed values, edges are
// clamped. strength <= 0 does nothing.
void FilterSmooth(uint8_t** rows, int width, int height, int strength);

// Stretches each colour from [lower, 255] to [0, 255]. The tables are built from the limits
// of the first call in the process and kept; later limits are ignored.
void FilterLevelStretch(uint8_t** rows, int width, int height, int lowerRed, int lowerGreen,
                        int lowerBlue);

// Automatic white balance of strength 0..100 (values outside are clamped). Estimates blue
// and red gains from a sparse sample of near-grey pixels once every 33 frames and moves
// towards them frame by frame. Strength 0 resets the state and leaves the picture alone.
void FilterWhiteBalance(WhiteBalanceState* state, uint8_t** rows, int width, int height,
                        int strength);

// Luminance-weighted Laplacian sharpening of strength 0..100 (clamped). Needs the context's
// scratch plane of width x height bytes; without it (or for pictures of 4 or fewer rows or
// columns) nothing changes.
void FilterSharpen(FilterContext* context, uint8_t** rows, int width, int height, int strength);

// Sharpening, then saturation, then brightness and contrast, in one pass over the picture
// where the filters allow: the same bytes as the three filters called one after the other.
// Without a context (or its scratch) sharpening is skipped.
void FilterSharpenSaturationBrightnessContrast(FilterContext* context, uint8_t** rows, int width, int height,
                                               int sharpness, int saturation, int brightness, int contrast);

// The same pass band by band, while a picture is still arriving: a bottom-up decode finishes
// rows from the last towards the first, and each band is changed while it is still in the
// cache. Begin takes the settings (as above); RowsFinal says that rows [from, height) hold
// their final decoded bytes; Finish says every row does. After Finish the picture holds the
// same bytes as the one-call form. Rows may be announced in any steps, a step more than once.
struct FilterBandPass {
    FilterContext* context = nullptr;
    uint8_t** rows = nullptr;
    int width = 0, height = 0;
    bool active = false;   // something to do
    bool sharpen = false;
    int sharpness = 0;
    int to = 0;            // columns [2, to) get a sharpening step
    int taken = 0;         // luminance taken for rows [taken, height)
    int done = 0;          // rows [done, height) changed
    FilterPointParams params;
};
void FilterBandBegin(FilterBandPass* pass, FilterContext* context, uint8_t** rows, int width, int height,
                     int sharpness, int saturation, int brightness, int contrast);
void FilterBandRowsFinal(FilterBandPass* pass, int from);
inline void FilterBandFinish(FilterBandPass* pass) { FilterBandRowsFinal(pass, 0); }

// Saturation 0..100 (clamped) around each pixel's green: 0 greys, 50 leaves, 100 doubles.
void FilterSaturation(uint8_t** rows, int width, int height, int saturation);

// Brightness and contrast 0..100 (clamped); 50 and 50 leave the picture unchanged.
void FilterBrightnessContrast(uint8_t** rows, int width, int height, int brightness,
                              int contrast);

// Which row kernels sharpening, saturation and brightness/contrast use. Auto picks the fastest
// the processor supports; every kernel gives the same bytes. Returns false (and keeps the
// current choice) when the processor lacks the kernel. Meant for tests and benchmarks.
enum class FilterKernel { Auto, Scalar, Avx2 };
bool FilterSelectKernel(FilterKernel kernel);
