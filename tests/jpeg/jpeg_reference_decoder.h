// The reference decoder of the codec tests and fuzz targets (no other library needed).
#pragma once
#include <cstdint>

// Reference decoder state (its quantisation tables persist from frame to frame, as the
// real decoder's do). Decode() follows the described algorithm one bit at a time in plain
// 32-bit wrapping arithmetic and the described block store with companion blocks.
struct ReferenceDecoder {
    int32_t quant[2][64] = {};
    int32_t Decode(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t capacity,
                   bool bottomUp, int* width = nullptr, int* height = nullptr);
};
