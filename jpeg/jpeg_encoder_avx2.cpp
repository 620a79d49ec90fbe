// AVX2 pixel stage of the encoder: the colour conversion's exact integer sums split into
// two 32-bit halves, eight pixels per vector, and the transform eight lanes at a time
// with the same single-precision operations in the same order as the portable stage, so
// its output is identical on every input. Compiled with -mavx2 (no FMA: a fused
// multiply-add would round differently) and only called when the processor reports AVX2.
#include <immintrin.h>

#include <cstring>

#include "jpeg/jpeg_encoder_fdct.h"
#include "jpeg/jpeg_encoder_kernels.h"

namespace {

// S = 2^13 A + B with A = sum of (weight >> 13) x value + (offset >> 13) and
// B = sum of (weight & 0x1FFF) x value + (offset & 0x1FFF), both far inside 32 bits and
// B >= 0; then floor(S / 2^27) = (A + (B >> 13)) >> 14. The weights' halves fit 16 bits,
// so each half is two multiply-adds of 16-bit (B, G) and (R, 0) pairs.
constexpr int kSplit = 13;

struct SplitWeights {
    __m256i hiBG, hiR, hiOff, loBG, loR, loOff;
};

inline int32_t Pair(int32_t first, int32_t second) {
    return static_cast<int32_t>((static_cast<uint32_t>(second) << 16) | (static_cast<uint32_t>(first) & 0xFFFF));
}

SplitWeights Split(const ColourWeights& w) {
    const int32_t mask = (1 << kSplit) - 1;
    SplitWeights s;
    s.hiBG = _mm256_set1_epi32(Pair(w.b >> kSplit, w.g >> kSplit));
    s.hiR = _mm256_set1_epi32(Pair(w.r >> kSplit, 0));
    s.hiOff = _mm256_set1_epi32(static_cast<int32_t>(w.offset >> kSplit));
    s.loBG = _mm256_set1_epi32(Pair(w.b & mask, w.g & mask));
    s.loR = _mm256_set1_epi32(Pair(w.r & mask, 0));
    s.loOff = _mm256_set1_epi32(static_cast<int32_t>(w.offset & mask));
    return s;
}

inline __m256i Channel(const SplitWeights& s, __m256i bg, __m256i r) {
    const __m256i a = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(bg, s.hiBG), _mm256_madd_epi16(r, s.hiR)), s.hiOff);
    const __m256i b = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(bg, s.loBG), _mm256_madd_epi16(r, s.loR)), s.loOff);
    return _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_srli_epi32(b, kSplit)), kColourShift - kSplit);
}

// Eight values (pixels 0-3 in the low lane, 4-7 in the high one) and eight more to bytes
// 0..15 in pixel order, clamped to 0..255.
inline __m128i PackBytes(__m256i lo, __m256i hi) {
    const __m256i w = _mm256_packs_epi32(lo, hi);  // lanes: lo 0-3 hi 0-3 | lo 4-7 hi 4-7
    const __m256i b = _mm256_packus_epi16(w, w);   // each lane: [lo, hi, lo, hi] per quad
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5)));
}

// Sixteen pixels from exactly 48 bytes.
inline void Convert16(const uint8_t* p, const SplitWeights* s, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    // Pixels 0-3 and 4-7 (then 8-11 and 12-15) at the start of each 128-bit lane.
    const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                                  _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
    const __m256i b = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16)),
                                                  _mm256_setr_epi32(2, 3, 4, 5, 5, 6, 7, 7));
    const __m256i bgMask = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,
                                            0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    const __m256i rMask = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,
                                           2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m256i bgA = _mm256_shuffle_epi8(a, bgMask), rA = _mm256_shuffle_epi8(a, rMask);
    const __m256i bgB = _mm256_shuffle_epi8(b, bgMask), rB = _mm256_shuffle_epi8(b, rMask);
    uint8_t* const out[3] = {y, cb, cr};
    for (int c = 0; c < 3; ++c)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[c]),
                         PackBytes(Channel(s[c], bgA, rA), Channel(s[c], bgB, rB)));
}

inline void Transpose8(__m256* r) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// v[r] holds sample row r; transform rows then columns, divide, round half away from zero.
void FdctQuantise(__m256* v, const EncoderConstants& k, const float* quant, int16_t* out) {
    const __m256 c4 = _mm256_set1_ps(k.c4), c6 = _mm256_set1_ps(k.c6);
    const __m256 c2m6 = _mm256_set1_ps(k.c2m6), c2p6 = _mm256_set1_ps(k.c2p6);
    Transpose8(v);  // lane r of v[c] is sample (r, c): one pass transforms every row
    FdctPass(v, 1, c4, c6, c2m6, c2p6);
    Transpose8(v);
    FdctPass(v, 1, c4, c6, c2m6, c2p6);
    const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps(), sign = _mm256_set1_ps(-0.0f);
    for (int u = 0; u < 8; u += 2) {
        __m256i r[2];
        for (int j = 0; j < 2; ++j) {
            const __m256 q = _mm256_div_ps(_mm256_div_ps(v[u + j], _mm256_load_ps(k.divisor + (u + j) * 8)),
                                           _mm256_load_ps(quant + (u + j) * 8));
            const __m256 d = _mm256_or_ps(half, _mm256_and_ps(_mm256_cmp_ps(q, zero, _CMP_LE_OQ), sign));
            r[j] = _mm256_cvttps_epi32(_mm256_add_ps(q, d));
        }
        const __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(r[0], r[1]), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + u * 8), w);
    }
}

}  // namespace

void ConvertAvx2(const uint8_t* bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const SplitWeights s[3] = {Split(kColourWeights[0]), Split(kColourWeights[1]), Split(kColourWeights[2])};
    int i = 0;
    for (; i + 16 <= n; i += 16) Convert16(bgr + i * 3, s, y + i, cb + i, cr + i);
    if (i < n) {  // the last few pixels through a padded copy, so no byte past the run is read
        const int rest = n - i;
        alignas(32) uint8_t in[48] = {}, oy[16], ob[16], orr[16];
        std::memcpy(in, bgr + i * 3, static_cast<size_t>(rest) * 3);
        Convert16(in, s, oy, ob, orr);
        std::memcpy(y + i, oy, rest);
        std::memcpy(cb + i, ob, rest);
        std::memcpy(cr + i, orr, rest);
    }
}

void McuEncodeAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int stride,
                   const EncoderConstants& k, int16_t* out) {
    const __m256 bias = _mm256_set1_ps(128.0f), halfWeight = _mm256_set1_ps(0.5f);
    __m256 v[8];
    for (int half = 0; half < 2; ++half) {
        for (int r = 0; r < 8; ++r) {
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + r * stride + half * 8));
            v[r] = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b)), bias);
        }
        FdctQuantise(v, k, k.quant[0], out + half * 64);
    }
    const __m128i ones = _mm_set1_epi8(1);
    for (int comp = 0; comp < 2; ++comp) {
        const uint8_t* p = comp == 0 ? cb : cr;
        for (int r = 0; r < 8; ++r) {
            // Sums of horizontal pairs (exact), halved, minus 128: all exact in single precision.
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + r * stride));
            const __m256 sum = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_maddubs_epi16(b, ones)));
            v[r] = _mm256_sub_ps(_mm256_mul_ps(sum, halfWeight), bias);
        }
        FdctQuantise(v, k, k.quant[1], out + (2 + comp) * 64);
    }
}
