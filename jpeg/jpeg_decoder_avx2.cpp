// AVX2 pixel stage: the same 32-bit wrapping arithmetic as the scalar one, eight lanes
// at a time, so its output is identical on every input. Compiled with -mavx2 and only
// called when the processor reports AVX2.
#include <immintrin.h>

#include <cstring>

#include "jpeg/jpeg_decoder_kernels.h"

namespace {

inline __m256i Mul(__m256i a, int32_t k) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(k)); }

// One 8-point pass on eight independent columns of lanes.
inline void Pass(__m256i x0, __m256i x1, __m256i x2, __m256i x3, __m256i x4, __m256i x5, __m256i x6, __m256i x7,
                 __m256i y[8]) {
    const __m256i x[8] = {x0, x1, x2, x3, x4, x5, x6, x7};
    const __m256i d53 = _mm256_sub_epi32(x[5], x[3]), d17 = _mm256_sub_epi32(x[1], x[7]);
    const __m256i a = _mm256_srai_epi32(Mul(_mm256_add_epi32(d17, d53), kIdctK3), 9);
    const __m256i b = _mm256_srai_epi32(
        Mul(_mm256_sub_epi32(_mm256_add_epi32(x[1], x[7]), _mm256_add_epi32(x[3], x[5])), kIdctK4), 9);
    const __m256i t6 = _mm256_add_epi32(a, _mm256_srai_epi32(Mul(d53, kIdctK2), 9));
    const __m256i t4 = _mm256_sub_epi32(_mm256_srai_epi32(Mul(d17, kIdctK1), 9), a);
    const __m256i t3 = _mm256_srai_epi32(Mul(_mm256_sub_epi32(x[2], x[6]), kIdctK4), 9);
    const __m256i t7 = _mm256_add_epi32(_mm256_add_epi32(x[2], x[6]), t3);
    const __m256i s04 = _mm256_add_epi32(x[0], x[4]), d04 = _mm256_sub_epi32(x[0], x[4]);
    const __m256i e0 = _mm256_add_epi32(s04, t7), e1 = _mm256_add_epi32(d04, t3);
    const __m256i e2 = _mm256_sub_epi32(d04, t3), e3 = _mm256_sub_epi32(s04, t7);
    const __m256i o0 = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_add_epi32(x[1], x[3]), _mm256_add_epi32(x[5], x[7])), t4);
    const __m256i o1 = _mm256_add_epi32(t4, b), o2 = _mm256_add_epi32(t6, b);
    y[0] = _mm256_add_epi32(e0, o0);
    y[1] = _mm256_add_epi32(e1, o1);
    y[2] = _mm256_add_epi32(e2, o2);
    y[3] = _mm256_add_epi32(e3, t6);
    y[4] = _mm256_sub_epi32(e3, t6);
    y[5] = _mm256_sub_epi32(e2, o2);
    y[6] = _mm256_sub_epi32(e1, o1);
    y[7] = _mm256_sub_epi32(e0, o0);
}

inline void Transpose8x8(__m256i r[8]) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Reads a block's coefficients, leaves the block zeroed for the next MCU, and writes its
// samples (+32768) to out, a row of eight per vector. A luma block's rows hold their columns
// in the order 0, 2, 4, 6, 1, 3, 5, 7 (evenOdd): the colour stage then pairs each chroma
// sample with its two pixels without moving the chroma.
template <bool evenOdd>
void IdctBlock(int32_t* blk, int32_t* out, bool dcOnly) {
    __m256i* v = reinterpret_cast<__m256i*>(blk);
    __m256i* o = reinterpret_cast<__m256i*>(out);
    const __m256i bias = _mm256_set1_epi32(32768);
    if (dcOnly) {  // every sample the same: any column order
        const __m256i s = _mm256_add_epi32(_mm256_set1_epi32(blk[0]), bias);
        blk[0] = 0;
        for (int i = 0; i < 8; ++i) _mm256_store_si256(o + i, s);
        return;
    }
    __m256i x[8], y[8];
    // Loaded one by one into the pass: a copy of the block as an array is split into
    // 16-byte moves through the stack by the compiler.
    Pass(_mm256_load_si256(v), _mm256_load_si256(v + 1), _mm256_load_si256(v + 2), _mm256_load_si256(v + 3),
         _mm256_load_si256(v + 4), _mm256_load_si256(v + 5), _mm256_load_si256(v + 6), _mm256_load_si256(v + 7),
         y);  // y[k] lane r = temp[r][k]
    const __m256i zero = _mm256_setzero_si256();
    for (int i = 0; i < 8; ++i) _mm256_store_si256(v + i, zero);
    // The transpose puts vector k into lane k: handing it the columns in another order puts
    // them in that order across the lanes, and the second pass keeps lanes apart.
    __m256i t[8] = {y[0], y[1], y[2], y[3], y[4], y[5], y[6], y[7]};
    if (evenOdd) {
        t[1] = y[2], t[2] = y[4], t[3] = y[6], t[4] = y[1], t[5] = y[3], t[6] = y[5];
    }
    Transpose8x8(t);  // t[i] lane m = temp[i][column m]
    Pass(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], x);  // x[k] lane m = sample[k][column m] - 32768
    for (int k = 0; k < 8; ++k) _mm256_store_si256(o + k, _mm256_add_epi32(x[k], bias));
}

// Byte shuffles that interleave 8 pixels per 128-bit lane into B, G, R bytes. A lane holds
// its pixels 0, 2, 4, 6, 1, 3, 5, 7 (16-bit element e is pixel 2e, or 2(e - 4) + 1 from e = 4);
// X holds those pixels' B then R bytes, G their G bytes. The first mask pair makes output
// bytes 0..15, the second bytes 16..23.
const __m256i kMaskX1 = _mm256_setr_epi8(0, -1, 8, 4, -1, 12, 1, -1, 9, 5, -1, 13, 2, -1, 10, 6,
                                         0, -1, 8, 4, -1, 12, 1, -1, 9, 5, -1, 13, 2, -1, 10, 6);
const __m256i kMaskG1 = _mm256_setr_epi8(-1, 0, -1, -1, 4, -1, -1, 1, -1, -1, 5, -1, -1, 2, -1, -1,
                                         -1, 0, -1, -1, 4, -1, -1, 1, -1, -1, 5, -1, -1, 2, -1, -1);
const __m256i kMaskX2 = _mm256_setr_epi8(-1, 14, 3, -1, 11, 7, -1, 15, -1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, 14, 3, -1, 11, 7, -1, 15, -1, -1, -1, -1, -1, -1, -1, -1);
const __m256i kMaskG2 = _mm256_setr_epi8(6, -1, -1, 3, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         6, -1, -1, 3, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1);

// A chroma row's contributions to R, G and B: lane j is chroma sample j, shared by the
// row's pixels 2j and 2j + 1.
struct ChromaTerms {
    __m256i r, g, b;
};

inline ChromaTerms Chroma(const int32_t* cb, const int32_t* cr) {
    const __m256i bias = _mm256_set1_epi32(32768);
    const __m256i u = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb)), bias);
    const __m256i v = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr)), bias);
    return {Mul(v, 358), _mm256_add_epi32(Mul(u, -88), Mul(v, -182)), Mul(u, 453)};
}

// Converts and stores one row of 16 pixels (or its first `cols`). yLeft and yRight are the
// two luma blocks' rows, each in the order 0, 2, 4, 6, 1, 3, 5, 7.
inline void ConvertRow(const int32_t* yLeft, const int32_t* yRight, const ChromaTerms& c, uint8_t* out, int cols) {
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yLeft));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yRight));
    // Lane j: pixel 2j (even) or 2j + 1 (odd) of the sixteen, both beside chroma sample j.
    const __m256i even = _mm256_slli_epi32(_mm256_permute2x128_si256(left, right, 0x20), 8);
    const __m256i odd = _mm256_slli_epi32(_mm256_permute2x128_si256(left, right, 0x31), 8);
    // Each value >> 16, clamped to 16 bits: 128-bit lane 0 holds pixels 0, 2, 4, 6, 1, 3, 5, 7,
    // lane 1 pixels 8 to 15 in the same order.
    auto channel = [&](__m256i t) {
        return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(even, t), 16),
                                  _mm256_srai_epi32(_mm256_add_epi32(odd, t), 16));
    };
    const __m256i r16 = channel(c.r), g16 = channel(c.g), b16 = channel(c.b);
    const __m256i br = _mm256_packus_epi16(b16, r16);
    const __m256i gg = _mm256_packus_epi16(g16, g16);
    const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(br, kMaskX1), _mm256_shuffle_epi8(gg, kMaskG1));
    const __m256i second = _mm256_or_si256(_mm256_shuffle_epi8(br, kMaskX2), _mm256_shuffle_epi8(gg, kMaskG2));
    alignas(32) uint8_t tmp[48];
    uint8_t* dst = cols == 16 ? out : tmp;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_castsi256_si128(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 40), _mm256_extracti128_si256(second, 1));
    if (cols != 16) std::memcpy(out, tmp, static_cast<size_t>(cols) * 3);
}

}  // namespace

void McuToPixelsAvx2(int32_t* blocks, uint32_t dcOnly, bool is420, const McuTarget& t) {
    const int lumaBlocks = is420 ? 4 : 2;
    int32_t* const samples = blocks + kMcuSamplesOffset;
    for (int i = 0; i < lumaBlocks; ++i) IdctBlock<true>(blocks + i * 64, samples + i * 64, (dcOnly >> i) & 1);
    for (int i = lumaBlocks; i < lumaBlocks + 2; ++i)
        IdctBlock<false>(blocks + i * 64, samples + i * 64, (dcOnly >> i) & 1);
    const int32_t* cb = samples + lumaBlocks * 64;
    const int32_t* cr = cb + 64;
    ChromaTerms c;
    for (int r = 0; r < t.rows; ++r) {
        const int32_t* yl = samples + (is420 ? (r >> 3) * 128 : 0) + (r & 7) * 8;
        // With 4:2:0 two picture rows share a chroma row: its terms are made once for both.
        if (!is420 || (r & 1) == 0) {
            const int chromaRow = (is420 ? r >> 1 : r) * 8;
            c = Chroma(cb + chromaRow, cr + chromaRow);
        }
        ConvertRow(yl, yl + 64, c, t.topLeft + r * t.stride, t.cols);
    }
}
