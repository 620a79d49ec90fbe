// Portable pixel stage of the encoder: exact integer colour conversion one pixel at a time,
// and the transform four lanes at a time where SSE is part of the base instruction set
// (one value at a time elsewhere). Each lane does the described single-precision
// operations in the described order, so every path gives the same bits.
#include <cstring>

#include "jpeg/jpeg_encoder_fdct.h"
#include "jpeg/jpeg_encoder_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

void ConvertPortable(const uint8_t* bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    for (int i = 0; i < n; ++i, bgr += 3) {
        y[i] = ConvertedValue(kColourWeights[0], bgr[0], bgr[1], bgr[2]);
        cb[i] = ConvertedValue(kColourWeights[1], bgr[0], bgr[1], bgr[2]);
        cr[i] = ConvertedValue(kColourWeights[2], bgr[0], bgr[1], bgr[2]);
    }
}

namespace {

#if defined(__SSE2__)

// Swaps rows and columns of an 8 x 8 block held as v[row * 2 + half].
void Transpose(__m128* v) {
    __m128 a0 = v[0], a1 = v[2], a2 = v[4], a3 = v[6];
    __m128 b0 = v[1], b1 = v[3], b2 = v[5], b3 = v[7];
    __m128 c0 = v[8], c1 = v[10], c2 = v[12], c3 = v[14];
    __m128 d0 = v[9], d1 = v[11], d2 = v[13], d3 = v[15];
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _MM_TRANSPOSE4_PS(d0, d1, d2, d3);
    v[0] = a0; v[2] = a1; v[4] = a2; v[6] = a3;
    v[1] = c0; v[3] = c1; v[5] = c2; v[7] = c3;
    v[8] = b0; v[10] = b1; v[12] = b2; v[14] = b3;
    v[9] = d0; v[11] = d1; v[13] = d2; v[15] = d3;
}

// Transform (rows, then columns) and quantisation of one block of samples minus 128.
void FdctQuantise(const float* blk, const EncoderConstants& k, const float* quant, int16_t* out) {
    __m128 v[16];
    for (int i = 0; i < 16; ++i) v[i] = _mm_loadu_ps(blk + i * 4);
    const __m128 c4 = _mm_set1_ps(k.c4), c6 = _mm_set1_ps(k.c6);
    const __m128 c2m6 = _mm_set1_ps(k.c2m6), c2p6 = _mm_set1_ps(k.c2p6);
    Transpose(v);  // lanes are rows now
    FdctPass(v, 2, c4, c6, c2m6, c2p6);
    FdctPass(v + 1, 2, c4, c6, c2m6, c2p6);
    Transpose(v);
    FdctPass(v, 2, c4, c6, c2m6, c2p6);
    FdctPass(v + 1, 2, c4, c6, c2m6, c2p6);
    const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps(), sign = _mm_set1_ps(-0.0f);
    for (int i = 0; i < 16; i += 2) {
        __m128i r[2];
        for (int j = 0; j < 2; ++j) {
            const __m128 q = _mm_div_ps(_mm_div_ps(v[i + j], _mm_load_ps(k.divisor + (i + j) * 4)),
                                        _mm_load_ps(quant + (i + j) * 4));
            // q <= 0 loses 0.5, others gain it; then truncation.
            const __m128 d = _mm_or_ps(half, _mm_and_ps(_mm_cmple_ps(q, zero), sign));
            r[j] = _mm_cvttps_epi32(_mm_add_ps(q, d));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), _mm_packs_epi32(r[0], r[1]));
    }
}

#else

void FdctQuantise(const float* in, const EncoderConstants& k, const float* quant, int16_t* out) {
    float blk[64];
    std::memcpy(blk, in, sizeof blk);
    for (int r = 0; r < 8; ++r) FdctPass(blk + r * 8, 1, k.c4, k.c6, k.c2m6, k.c2p6);
    for (int c = 0; c < 8; ++c) FdctPass(blk + c, 8, k.c4, k.c6, k.c2m6, k.c2p6);
    for (int i = 0; i < 64; ++i) {
        const float q = blk[i] / k.divisor[i] / quant[i];
        out[i] = static_cast<int16_t>(static_cast<int32_t>(q <= 0 ? q - 0.5f : q + 0.5f));
    }
}

#endif

}  // namespace

void McuEncodePortable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int stride,
                       const EncoderConstants& k, int16_t* out) {
    float blk[64];
    for (int half = 0; half < 2; ++half) {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) blk[r * 8 + c] = static_cast<float>(y[r * stride + half * 8 + c]) - 128.0f;
        FdctQuantise(blk, k, k.quant[0], out + half * 64);
    }
    for (int comp = 0; comp < 2; ++comp) {
        const uint8_t* p = comp == 0 ? cb : cr;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                blk[r * 8 + c] =
                    (static_cast<float>(p[r * stride + 2 * c]) + static_cast<float>(p[r * stride + 2 * c + 1])) *
                        0.5f - 128.0f;
        FdctQuantise(blk, k, k.quant[1], out + (2 + comp) * 64);
    }
}
