// Baseline JPEG encoder for snapshots and placeholder pictures: one fixed quality, fixed
// tables, a fixed 640-byte file header, 4:2:2 sampling, a colour conversion whose
// weighted sums are exact (done in integers) and a single-precision transform. The pixel
// stage uses AVX2 when the processor has it; every stage gives the same bytes. Every call
// keeps its working state to itself, so several controls may encode at once. No routine
// here throws.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

// Sizes the encoder accepts; pictures that are not whole 16 x 8 MCUs are padded by
// repeating their last column and row, and the header carries the true size.
constexpr int kJpegEncodeMaxWidth = 1600;
constexpr int kJpegEncodeMaxHeight = 1200;

// Encodes a 24-bit blue-green-red picture (rows of width x 3 bytes, bottom-up) into a
// complete JFIF file image in `file`. Returns 1; returns 0 with `file` empty when the size
// is outside 1..1600 x 1..1200, pixels is null, or memory runs out.
int EncodeBitmapToJpeg(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& file);

// The entropy-coded data of the picture, before byte stuffing, in `entropy` (resized to
// the count). Returns the byte count, or 0 on the failures of EncodeBitmapToJpeg.
int32_t JpegEncodeImage(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& entropy);

// Builds the file image: the header template with the size patched in, the first `count`
// entropy bytes with 0x00 stuffed after every 0xFF, then EOI. Returns its length
// (640 + stuffed count + 2), or 0 with `file` empty for a size outside 0..65535, a
// negative count, or when memory runs out.
int32_t JpegAssembleFile(const uint8_t* entropy, int width, int height, int32_t count,
                         std::vector<uint8_t>& file);

// The constant header (its size fields hold 240 x 320); callers patch copies.
const std::array<uint8_t, 640>& JpegFileTemplate();

// The two quantisation tables in natural order: luminance, chrominance.
extern const uint8_t kJpegEncodeQuant[2][64];
