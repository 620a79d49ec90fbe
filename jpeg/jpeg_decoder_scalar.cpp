// Scalar pixel stage. All arithmetic is on uint32_t so that it wraps instead of
// overflowing; Sar() turns a value back into a signed one for the arithmetic shifts.
#include <algorithm>
#include <cstring>

#include "jpeg/jpeg_decoder_kernels.h"

const int32_t kIdctPrescale[64] = {
    32,  23, 24, 27, 32,  40,  59,  115, 23,  16, 17, 19, 23,  29,  42,  83,
    24,  17, 18, 20, 24,  31,  45,  88,  27,  19, 20, 23, 27,  34,  50,  98,
    32,  23, 24, 27, 32,  40,  59,  115, 40,  29, 31, 34, 40,  51,  75,  147,
    59,  42, 45, 50, 59,  75,  109, 214, 115, 83, 88, 98, 115, 147, 214, 420};

namespace {

inline uint32_t Sar(uint32_t v, int n) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> n); }

// One 8-point pass of the transform: x0..x7 in, y0..y7 out.
inline void IdctPass(const uint32_t* x, uint32_t* y) {
    const uint32_t a = Sar(kIdctK3 * ((x[1] - x[7]) + (x[5] - x[3])), 9);
    const uint32_t b = Sar(kIdctK4 * ((x[1] + x[7]) - (x[3] + x[5])), 9);
    const uint32_t t6 = a + Sar(kIdctK2 * (x[5] - x[3]), 9);
    const uint32_t t4 = Sar(kIdctK1 * (x[1] - x[7]), 9) - a;
    const uint32_t t3 = Sar(kIdctK4 * (x[2] - x[6]), 9);
    const uint32_t t7 = x[2] + x[6] + t3;
    const uint32_t e0 = x[0] + x[4] + t7, e1 = (x[0] - x[4]) + t3;
    const uint32_t e2 = (x[0] - x[4]) - t3, e3 = (x[0] + x[4]) - t7;
    const uint32_t o0 = x[1] + x[3] + x[5] + x[7] + t4, o1 = t4 + b, o2 = t6 + b;
    y[0] = e0 + o0; y[1] = e1 + o1; y[2] = e2 + o2; y[3] = e3 + t6;
    y[4] = e3 - t6; y[5] = e2 - o2; y[6] = e1 - o1; y[7] = e0 - o0;
}

// Transposed dequantised coefficients in, row-major samples (+32768) out; the block is
// left zeroed.
void IdctBlock(int32_t* blk, int32_t* samples, bool dcOnly) {
    uint32_t* b = reinterpret_cast<uint32_t*>(blk);
    uint32_t* out = reinterpret_cast<uint32_t*>(samples);
    if (dcOnly) {  // every pass output equals the DC input: same values, no work
        const uint32_t v = b[0] + 32768u;
        b[0] = 0;
        std::fill(out, out + 64, v);
        return;
    }
    uint32_t tmp[64];
    for (int r = 0; r < 8; ++r) {
        uint32_t x[8];
        for (int i = 0; i < 8; ++i) x[i] = b[i * 8 + r];
        IdctPass(x, tmp + r * 8);
    }
    std::fill(b, b + 64, 0u);
    for (int c = 0; c < 8; ++c) {
        uint32_t x[8], y[8];
        for (int i = 0; i < 8; ++i) x[i] = tmp[i * 8 + c];
        IdctPass(x, y);
        for (int k = 0; k < 8; ++k) out[k * 8 + c] = y[k] + 32768u;
    }
}

inline uint8_t Clamp255(uint32_t v) {
    const int32_t s = static_cast<int32_t>(v) >> 16;
    return static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

}  // namespace

void McuToPixelsScalar(int32_t* blocks, uint32_t dcOnly, bool is420, const McuTarget& t) {
    const int lumaBlocks = is420 ? 4 : 2;
    for (int i = 0; i < lumaBlocks + 2; ++i)
        IdctBlock(blocks + i * 64, blocks + kMcuSamplesOffset + i * 64, (dcOnly >> i) & 1);
    const uint32_t* s = reinterpret_cast<const uint32_t*>(blocks + kMcuSamplesOffset);
    const uint32_t* cb = s + lumaBlocks * 64;
    const uint32_t* cr = cb + 64;
    for (int r = 0; r < t.rows; ++r) {
        uint8_t* out = t.topLeft + r * t.stride;
        const int chromaRow = is420 ? r >> 1 : r;
        for (int j = 0; j < t.cols; ++j) {
            const int blk = (is420 ? (r >> 3) * 2 : 0) + (j >> 3);
            const uint32_t y = s[blk * 64 + (r & 7) * 8 + (j & 7)];
            const uint32_t u = cb[chromaRow * 8 + (j >> 1)] - 32768u;
            const uint32_t v = cr[chromaRow * 8 + (j >> 1)] - 32768u;
            out[j * 3 + 0] = Clamp255(256u * y + 453u * u);
            out[j * 3 + 1] = Clamp255(256u * y - 88u * u - 182u * v);
            out[j * 3 + 2] = Clamp255(256u * y + 358u * v);
        }
    }
}
