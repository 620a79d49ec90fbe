// The pixel stage of the decoder, shared by its scalar and vector implementations:
// dequantisation with the transform's prescale, the fixed-point inverse transform, chroma
// replication and colour conversion of one MCU. Internal to jpeg/.
#pragma once
#include <cstddef>
#include <cstdint>

// Coefficient blocks are stored transposed: coefficient (row u, column v) at index
// v * 8 + u, so that one row-pass input x_i of all eight rows is one contiguous run.
constexpr int TransposedIndex(int natural) { return (natural & 7) * 8 + (natural >> 3); }

// Where one MCU goes: top-left pixel, distance between picture rows (negative for a
// bottom-up picture) and the part of the MCU inside the picture.
struct McuTarget {
    uint8_t* topLeft;
    ptrdiff_t stride;
    int cols;  // 1..16
    int rows;  // 1..8 (4:2:2) or 1..16 (4:2:0)
};

// blocks: Y0, Y1, [Y2, Y3,] Cb, Cr, 64 coefficients each (transposed), already multiplied
// by their quantisation value times the prescale (wrapping); the kernel leaves them all zero,
// ready for the next MCU, and uses the kMcuSamplesInts after kMcuSamplesOffset as its own.
// dcOnly: bit b set when block b has no nonzero AC coefficient (a shortcut with identical
// results). Cannot fail.
constexpr int kMcuSamplesOffset = 6 * 64;
constexpr int kMcuSamplesInts = 6 * 64;

using McuKernel = void (*)(int32_t* blocks, uint32_t dcOnly, bool is420, const McuTarget& target);

void McuToPixelsScalar(int32_t* blocks, uint32_t dcOnly, bool is420, const McuTarget& target);
#if defined(__x86_64__) || defined(__i386__)
void McuToPixelsAvx2(int32_t* blocks, uint32_t dcOnly, bool is420, const McuTarget& target);
#endif

// Inverse transform constants and the prescale table (natural order).
constexpr int32_t kIdctK1 = 668, kIdctK2 = 276, kIdctK3 = 194, kIdctK4 = 362;
extern const int32_t kIdctPrescale[64];
