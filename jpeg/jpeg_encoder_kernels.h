// The pixel stage of the encoder, shared by its portable and vector implementations:
// colour conversion of a run of pixels, and the transform and quantisation of one MCU.
// Internal to jpeg/ (and its tests).
#pragma once
#include <cstdint>
#include <vector>

// Colour conversion in integers. Every coefficient is a single-precision constant, hence a
// whole multiple of 2^-27 (the smallest, 0.081, has its last mantissa bit at 2^-27), so
// S = 2^27 x (the weighted sum + offset + 0.5) is an exact integer of at most 36 bits, and
// the described result - the sum rounded half away from zero, then clamped to 0..255 - is
// floor(S / 2^27) clamped to 0..255: for sums <= 0 both sides clamp to 0, for positive
// sums rounding half away from zero is flooring the sum plus one half. No floating point
// evaluation order can change an exact sum, so this is the extended-precision result.
constexpr int kColourShift = 27;
struct ColourWeights {
    int32_t r, g, b;  // the coefficients times 2^27, signed
    int64_t offset;   // (offset + 0.5) times 2^27
};
// Y, Cb, Cr.
extern const ColourWeights kColourWeights[3];

// One colour value as described, from the exact integer sum.
static inline uint8_t ConvertedValue(const ColourWeights& w, int b, int g, int r) {
    const int64_t s = int64_t{w.r} * r + int64_t{w.g} * g + int64_t{w.b} * b + w.offset;
    const int64_t v = s >> kColourShift;  // floor: the shift is arithmetic
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Converts n pixels (bytes B, G, R) to full-resolution Y, Cb and Cr values. Reads exactly
// 3 n bytes.
using ConvertKernel = void (*)(const uint8_t* bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);

// Constants of the transform and quantisation, built once from the run-time cosine.
struct EncoderConstants {
    alignas(32) float divisor[64];  // 16 x C(u) x C(v), natural order
    alignas(32) float quant[2][64];
    float c4, c6, c2m6, c2p6;
};
const EncoderConstants& JpegEncoderConstants();

// One MCU of 16 x 8 pixels: the samples start at y, cb and cr (16 values per row, rows
// `stride` bytes apart). Output: the quantised blocks Y left, Y right, Cb, Cr (chroma
// averaged horizontally in pairs), 64 values each in natural order.
using McuEncodeKernel = void (*)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                 int stride, const EncoderConstants& k, int16_t* out);

void ConvertPortable(const uint8_t* bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);
void McuEncodePortable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int stride,
                       const EncoderConstants& k, int16_t* out);
#if defined(__x86_64__) || defined(__i386__)
void ConvertAvx2(const uint8_t* bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);
void McuEncodeAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int stride,
                   const EncoderConstants& k, int16_t* out);
#endif

// Which pixel stage the encoder uses; all give the same bytes. Auto (what the public
// routines use) picks the fastest one the processor supports.
enum class JpegEncodeKernel { Auto, Portable, Avx2 };

// JpegEncodeImage with a chosen pixel stage. Returns -1, with `entropy` empty, when the
// processor lacks it.
int32_t JpegEncodeImageWith(JpegEncodeKernel kernel, const uint8_t* pixels, int width, int height,
                            std::vector<uint8_t>& entropy);
