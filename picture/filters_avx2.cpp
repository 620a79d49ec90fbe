// AVX2 forms of the filter row kernels (compiled with -mavx2, chosen at run time). Every
// division of the portable form is replaced by a multiply-high that gives the same quotient
// over the whole range the filters reach: n / 50 = (n * 41944) >> 21 for 0 <= n <= 25500,
// n / 255 = (n * 0x8081) >> 23 for 0 <= n < 65536, and round(0.299 v), round(0.587 v),
// round(0.114 v) = (v * 9798, 19234, 3736 + 2^14) >> 15 for 0 <= v <= 255 (checked below).
#include <immintrin.h>

#include <cstring>

#include "picture/filters_kernels.h"

namespace {

constexpr bool MulhrsMatches(int weight, int multiplier) {
    for (int v = 0; v < 256; ++v)
        if (((v * multiplier + 16384) >> 15) != (weight * v + 500) / 1000) return false;
    return true;
}
static_assert(MulhrsMatches(299, 9798) && MulhrsMatches(587, 19234) && MulhrsMatches(114, 3736));
constexpr bool DivideBy50Matches() {
    for (int n = 0; n <= 25500; ++n)
        if (((n * 41944) >> 21) != n / 50) return false;
    return true;
}
static_assert(DivideBy50Matches());
constexpr bool DivideBy255Matches() {
    for (int n = 0; n < 65536; ++n)
        if (((static_cast<long long>(n) * 0x8081) >> 23) != n / 255) return false;
    return true;
}
static_assert(DivideBy255Matches());

inline __m256i Load2x128(const uint8_t* low, const uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}
inline __m256i Load2x64(const uint8_t* low, const uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(high)), 1);
}
inline __m256i Lanes(const __m128i& m) { return _mm256_broadcastsi128_si256(m); }

// Sixteen pixels (48 bytes) per step: each 128-bit lane takes eight pixels from two
// overlapping loads, bytes 0..15 and 8..23 of its 24.
void LuminanceRow(const uint8_t* bgr, int width, uint8_t* out) {
    const __m256i blueA = Lanes(_mm_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1, -1));
    const __m256i blueB = Lanes(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, -1, 13, -1));
    const __m256i greenA = Lanes(_mm_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1));
    const __m256i greenB = Lanes(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, -1, 11, -1, 14, -1));
    const __m256i redA = Lanes(_mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1));
    const __m256i redB = Lanes(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1));
    const __m256i kBlue = _mm256_set1_epi16(3736), kGreen = _mm256_set1_epi16(19234), kRed = _mm256_set1_epi16(9798);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* p = bgr + 3 * x;
        const __m256i a = Load2x128(p, p + 24), b = Load2x128(p + 8, p + 32);
        const __m256i blue = _mm256_or_si256(_mm256_shuffle_epi8(a, blueA), _mm256_shuffle_epi8(b, blueB));
        const __m256i green = _mm256_or_si256(_mm256_shuffle_epi8(a, greenA), _mm256_shuffle_epi8(b, greenB));
        const __m256i red = _mm256_or_si256(_mm256_shuffle_epi8(a, redA), _mm256_shuffle_epi8(b, redB));
        const __m256i y = _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(blue, kBlue), _mm256_mulhrs_epi16(green, kGreen)),
                                           _mm256_mulhrs_epi16(red, kRed));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(y, y), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
    }
    FilterLuminanceScalar(bgr, x, width, out);
}

// Sixteen columns per step in 16-bit lanes; the two weighted Laplacian terms are summed in
// 32 bits by one multiply-add with the strength folded into the weights (at most 255 x 100).
void SharpenSteps(const uint8_t* up, const uint8_t* row, const uint8_t* down, int from, int to, int strength,
                  uint8_t* pos, uint8_t* neg) {
    const __m256i s = _mm256_set1_epi16(static_cast<int16_t>(strength));
    const __m256i zero = _mm256_setzero_si256();
    auto load = [](const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); };
    auto step = [&](int c) {
        const __m256i centre = load(row + c), l = load(row + c - 2), r = load(row + c + 2);
        const __m256i u = load(up + c), d = load(down + c);
        const __m256i twice = _mm256_slli_epi16(centre, 1);
        const __m256i vertical = _mm256_sub_epi16(_mm256_sub_epi16(twice, u), d);
        const __m256i horizontal = _mm256_sub_epi16(_mm256_sub_epi16(twice, l), r);
        const __m256i vWeight = _mm256_mullo_epi16(_mm256_abs_epi16(_mm256_sub_epi16(u, d)), s);
        const __m256i hWeight = _mm256_mullo_epi16(_mm256_abs_epi16(_mm256_sub_epi16(l, r)), s);
        const __m256i low = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(vertical, horizontal),
                                                                _mm256_unpacklo_epi16(vWeight, hWeight)), 13);
        const __m256i high = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(vertical, horizontal),
                                                                 _mm256_unpackhi_epi16(vWeight, hWeight)), 13);
        const __m256i steps = _mm256_packs_epi32(low, high);  // at most 3175 in size: fits
        const __m256i plus = _mm256_max_epi16(steps, zero), minus = _mm256_max_epi16(_mm256_sub_epi16(zero, steps), zero);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(plus, minus), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pos + c), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(neg + c), _mm256_extracti128_si256(bytes, 1));
    };
    if (to - from < 16) {
        FilterSharpenStepsScalar(up, row, down, from, to, strength, pos, neg);
        return;
    }
    int c = from;
    for (; c + 16 <= to; c += 16) step(c);
    // The last columns: one more step ending at `to`, over some columns already done (a step
    // writes only what its inputs give, so a column done twice is the same).
    if (c < to) step(to - 16);
}

// Saturation then brightness/contrast on eight 16-bit values with their pixels' green.
inline __m256i PointValues(__m256i v, __m256i green, const FilterPointParams& p, __m256i s, __m256i offset,
                           __m256i cap, __m256i gain) {
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(255);
    if (p.saturate) {
        const __m256i scaled = _mm256_mullo_epi16(_mm256_sub_epi16(v, green), s);
        __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(scaled), _mm256_set1_epi16(-23592)), 5);
        q = _mm256_sign_epi16(q, scaled);  // the quotient truncated towards zero
        v = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(green, q), zero), top);
    }
    if (p.adjust) {
        // Below 0 the line is clamped to 0, from cap on to 255: the product stays in 16 bits.
        const __m256i m = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(v, offset), zero), cap);
        const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(m, gain), _mm256_set1_epi16(-32639)), 7);
        v = _mm256_min_epi16(q, top);
    }
    return v;
}

// Ten pixels per step: each 128-bit lane holds five whole pixels (15 bytes) and one byte of
// the next, which is written back unchanged; the lanes overlap by that byte.
void PointRow(uint8_t* bgr, int width, const uint8_t* pos, const uint8_t* neg, const FilterPointParams& p) {
    const __m256i greens = Lanes(_mm_setr_epi8(1, 1, 1, 4, 4, 4, 7, 7, 7, 10, 10, 10, 13, 13, 13, 15));
    const __m256i spread = Lanes(_mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, -1));
    const __m256i keepLast = Lanes(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i s = _mm256_set1_epi16(static_cast<int16_t>(p.saturation));
    const __m256i offset = _mm256_set1_epi16(static_cast<int16_t>(p.offset));
    const __m256i cap = _mm256_set1_epi16(static_cast<int16_t>(p.cap));
    const __m256i gain = _mm256_set1_epi16(static_cast<int16_t>(p.gain));
    // Ten pixels from their bytes (and the byte after them, kept), with the steps of pixel x on.
    auto ten = [&](__m256i original, int x) {
        __m256i v = original;
        if (p.sharpen) {
            const __m256i plus = _mm256_shuffle_epi8(Load2x64(pos + x, pos + x + 5), spread);
            const __m256i minus = _mm256_shuffle_epi8(Load2x64(neg + x, neg + x + 5), spread);
            v = _mm256_subs_epu8(_mm256_adds_epu8(v, plus), minus);
        }
        if (p.saturate || p.adjust) {
            const __m256i green = _mm256_shuffle_epi8(v, greens);
            const __m256i low = PointValues(_mm256_unpacklo_epi8(v, zero), _mm256_unpacklo_epi8(green, zero), p, s,
                                            offset, cap, gain);
            const __m256i high = PointValues(_mm256_unpackhi_epi8(v, zero), _mm256_unpackhi_epi8(green, zero), p, s,
                                             offset, cap, gain);
            v = _mm256_packus_epi16(low, high);
        }
        return _mm256_blendv_epi8(v, original, keepLast);
    };
    auto store = [](uint8_t* q, __m256i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 15), _mm256_extracti128_si256(v, 1));
    };
    // Each step's bytes are loaded before the previous step stores: its first byte is the
    // one that step writes back unchanged, and a load straddling a fresh store would stall.
    int x = 0;
    auto fits = [width](int at) { return 3 * at + 31 <= 3 * width; };
    __m256i next = fits(0) ? Load2x128(bgr, bgr + 15) : zero;
    for (; fits(x); x += 10) {
        uint8_t* q = bgr + 3 * x;
        const __m256i original = next;
        if (fits(x + 10)) next = Load2x128(q + 30, q + 45);
        store(q, ten(original, x));
    }
    // The last one to ten pixels go through a copy that a whole step may read and write
    // (the steps rows have room past their ends); only their own bytes come back.
    if (x < width) {
        const size_t bytes = 3 * static_cast<size_t>(width - x);
        uint8_t copy[32] = {};
        std::memcpy(copy, bgr + 3 * x, bytes);
        store(copy, ten(Load2x128(copy, copy + 15), x));
        std::memcpy(bgr + 3 * x, copy, bytes);
    }
}

const FilterKernels kAvx2 = {LuminanceRow, SharpenSteps, PointRow};

}  // namespace

const FilterKernels* const kFilterKernelsAvx2 = &kAvx2;
