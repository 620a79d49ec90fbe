#include "jpeg/jpeg_encoder.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "jpeg/jpeg_tables.h"

const uint8_t kJpegEncodeQuant[2][64] = {
    {2, 1, 1, 2, 3,  5,  6,  7,  1, 1, 1, 2,  3,  7,  7,  6,  1, 1, 2,  3,  5,  7,
     8, 7, 1, 2, 2,  3,  6,  10, 10, 7, 2, 2,  4,  7,  8,  13, 12, 9,  3,  4,  6,  8,
     10, 13, 14, 11, 6, 8, 9, 10, 12, 15, 15, 12, 9, 11, 11, 12, 14, 12, 12, 12},
    {3,  3,  4,  8,  18, 18, 18, 18, 3,  3,  4,  12, 18, 18, 18, 18, 4,  4,  10, 18, 18, 18,
     18, 18, 8,  12, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18,
     18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18}};

namespace {

std::array<uint8_t, 640> BuildTemplate() {
    std::array<uint8_t, 640> t{};
    size_t n = 0;
    auto put = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) t[n++] = static_cast<uint8_t>(b);
    };
    put({0xFF, 0xD8});
    put({0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 72, 0, 72, 0, 0});
    put({0xFF, 0xFE, 0, 31});
    for (const char* c = "VANTERA OPTICS CO., LTD. V01"; *c; ++c) t[n++] = static_cast<uint8_t>(*c);
    put({0});
    put({0xFF, 0xDB, 0, 132});
    for (int q = 0; q < 2; ++q) {
        t[n++] = static_cast<uint8_t>(q);
        for (int k = 0; k < 64; ++k) t[n++] = kJpegEncodeQuant[q][kZigZag[k]];
    }
    put({0xFF, 0xC4, 418 >> 8, 418 & 0xFF});
    const int classes[4] = {0x00, 0x01, 0x10, 0x11};
    for (int i = 0; i < 4; ++i) {
        t[n++] = static_cast<uint8_t>(classes[i]);
        for (uint8_t b : kAnnexKTables[i].bits) t[n++] = b;
        for (int v = 0; v < kAnnexKTables[i].count; ++v) t[n++] = kAnnexKTables[i].values[v];
    }
    put({0xFF, 0xC0, 0, 17, 8, 240 >> 8, 240 & 0xFF, 320 >> 8, 320 & 0xFF, 3, 1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1});
    put({0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
    return t;  // n == 640
}

// Codes by symbol value for the four tables.
struct EncodeTables {
    uint16_t code[4][256];
    uint8_t length[4][256];
    alignas(16) float divisor[64];  // 16 x C(u) x C(v), natural order
    alignas(16) float quant[2][64];
    float c4, c6, c2m6, c2p6;
    EncodeTables() {
        std::memset(this, 0, sizeof *this);
        for (int t = 0; t < 4; ++t) {
            const HuffmanCodes hc = HuffmanBuildCodes(kAnnexKTables[t]);
            for (int k = 0; k < kAnnexKTables[t].count; ++k) {
                code[t][kAnnexKTables[t].values[k]] = hc.code[k];
                length[t][kAnnexKTables[t].values[k]] = hc.length[k];
            }
        }
        float c[8];
        for (int k = 0; k < 8; ++k) c[k] = static_cast<float>(std::cos(k * M_PI / 16));
        c[0] = c[4];
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v) divisor[u * 8 + v] = 16.0f * c[u] * c[v];
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < 64; ++i) quant[t][i] = kJpegEncodeQuant[t][i];
        c4 = c[4];
        c6 = c[6];
        c2m6 = static_cast<float>(std::cos(2 * M_PI / 16)) - c6;
        c2p6 = static_cast<float>(std::cos(2 * M_PI / 16)) + c6;
    }
};
const EncodeTables kEnc;

// Rounds half away from zero and truncates: a value <= 0 loses 0.5, others gain it.
inline int RoundAway(double v) { return static_cast<int>(v <= 0 ? v - 0.5 : v + 0.5); }

// The Arai-Agui-Nakajima forward transform of 8 values at d[0], d[step], ... T is float
// or a vector of floats: each lane then does exactly the scalar operations.
template <typename T>
inline void FdctPass(T* d, int step, const T c4, const T c6, const T c2m6, const T c2p6) {
    const T t0 = d[0] + d[7 * step], t7 = d[0] - d[7 * step];
    const T t1 = d[step] + d[6 * step], t6 = d[step] - d[6 * step];
    const T t2 = d[2 * step] + d[5 * step], t5 = d[2 * step] - d[5 * step];
    const T t3 = d[3 * step] + d[4 * step], t4 = d[3 * step] - d[4 * step];
    T t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    d[0] = t10 + t11;
    d[4 * step] = t10 - t11;
    const T z1 = (t12 + t13) * c4;
    d[2 * step] = t13 + z1;
    d[6 * step] = t13 - z1;
    t10 = t4 + t5;
    t11 = t5 + t6;
    t12 = t6 + t7;
    const T z5 = (t10 - t12) * c6;
    const T z2 = c2m6 * t10 + z5;
    const T z4 = c2p6 * t12 + z5;
    const T z3 = t11 * c4;
    const T z11 = t7 + z3, z13 = t7 - z3;
    d[5 * step] = z13 + z2;
    d[3 * step] = z13 - z2;
    d[step] = z11 + z4;
    d[7 * step] = z11 - z4;
}

// Swaps rows and columns of an 8 x 8 block held as v[row * 2 + half].
inline void Transpose(__m128* v) {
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

// Forward transform (rows, then columns) and quantisation of one block of samples
// (already minus 128), four lanes at a time; the lanes compute what the scalar
// description does, operation for operation.
void FdctQuantise(float* blk, const float* quant, int32_t* out) {
    __m128 v[16];
    for (int i = 0; i < 16; ++i) v[i] = _mm_load_ps(blk + i * 4);
    const __m128 c4 = _mm_set1_ps(kEnc.c4), c6 = _mm_set1_ps(kEnc.c6);
    const __m128 c2m6 = _mm_set1_ps(kEnc.c2m6), c2p6 = _mm_set1_ps(kEnc.c2p6);
    Transpose(v);  // lanes are rows now
    FdctPass(v, 2, c4, c6, c2m6, c2p6);
    FdctPass(v + 1, 2, c4, c6, c2m6, c2p6);
    Transpose(v);
    FdctPass(v, 2, c4, c6, c2m6, c2p6);
    FdctPass(v + 1, 2, c4, c6, c2m6, c2p6);
    const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
    for (int i = 0; i < 16; ++i) {
        const __m128 q = _mm_div_ps(_mm_div_ps(v[i], _mm_load_ps(kEnc.divisor + i * 4)),
                                    _mm_load_ps(quant + i * 4));
        // q <= 0 loses 0.5, others gain it; then truncation.
        const __m128 neg = _mm_cmple_ps(q, zero);
        const __m128 r = _mm_add_ps(q, _mm_or_ps(half, _mm_and_ps(neg, _mm_set1_ps(-0.0f))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), _mm_cvttps_epi32(r));
    }
}

struct BitWriter {
    uint8_t* out;
    size_t pos;
    uint64_t acc = 0;  // only the low `pending` bits matter
    int pending = 0;
    void Put(uint32_t value, int n) {
        acc = (acc << n) | (value & ((1u << n) - 1));
        pending += n;
        while (pending >= 8) {
            pending -= 8;
            out[pos++] = static_cast<uint8_t>(acc >> pending);
        }
    }
};

inline int BitLength(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

struct Faults {
    bool dc = false, ac = false;
};

// Entropy-codes one quantised block (natural order).
void EncodeBlock(BitWriter& w, const int32_t* q, int32_t& pred, int table, Faults& faults) {
    int32_t diff = q[0] - pred;
    if (diff > 2047 || diff < -2047) {  // beyond the DC code table: clamp, keep in step
        diff = diff > 0 ? 2047 : -2047;
        faults.dc = true;
    }
    pred += diff;
    const int s = BitLength(static_cast<uint32_t>(diff < 0 ? -diff : diff));
    w.Put(kEnc.code[table][s], kEnc.length[table][s]);
    if (s) w.Put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), s);
    const int ac = 2 + table;
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        int32_t v = q[kZigZag[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        if (v > 1023 || v < -1023) {  // beyond the AC code table
            v = v > 0 ? 1023 : -1023;
            faults.ac = true;
        }
        while (run >= 16) {
            w.Put(kEnc.code[ac][0xF0], kEnc.length[ac][0xF0]);
            run -= 16;
        }
        const int size = BitLength(static_cast<uint32_t>(v < 0 ? -v : v));
        const int rs = run * 16 + size;
        w.Put(kEnc.code[ac][rs], kEnc.length[ac][rs]);
        w.Put(static_cast<uint32_t>(v < 0 ? v - 1 : v), size);
        run = 0;
    }
    if (run) w.Put(kEnc.code[ac][0x00], kEnc.length[ac][0x00]);
}

bool SizeAccepted(const uint8_t* pixels, int width, int height) {
    return pixels != nullptr && width >= 1 && width <= kJpegEncodeMaxWidth && height >= 1 &&
           height <= kJpegEncodeMaxHeight;
}

// A block's worth of output can never exceed this: 64 codes of at most 16 + 10 bits.
constexpr size_t kMaxBlockBytes = 64 * 26 / 8 + 8;

int32_t EncodeImage(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& entropy) {
    const int pw = (width + 15) & ~15, ph = (height + 7) & ~7;
    // Planes of the padded picture; row 0 is the top picture row (the last source row).
    // Not zero-filled: every element is written below before it is read.
    const auto planes = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(pw) * ph * 3);
    float* const Y = planes.get();
    float* const Cb = Y + static_cast<size_t>(pw) * ph;
    float* const Cr = Cb + static_cast<size_t>(pw) * ph;
    // The products of the single-precision constants with 8-bit values and their sums
    // are exact in double, so this equals the extended-precision evaluation.
    static const struct Products {
        double v[9][256];
        Products() {
            const float k[9] = {0.299f, 0.587f, 0.114f, 0.168f, 0.331f, 0.499f, 0.5f, 0.419f, 0.081f};
            for (int i = 0; i < 9; ++i)
                for (int x = 0; x < 256; ++x) v[i][x] = static_cast<double>(k[i]) * x;
        }
    } p;
    auto clamp = [](int v) { return static_cast<float>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < ph; ++y) {
        const int sy = y < height ? y : height - 1;
        const uint8_t* src = pixels + static_cast<size_t>(height - 1 - sy) * width * 3;
        float* yr = Y + static_cast<size_t>(y) * pw;
        float* br = Cb + static_cast<size_t>(y) * pw;
        float* rr = Cr + static_cast<size_t>(y) * pw;
        for (int x = 0; x < pw; ++x) {
            const uint8_t* px = src + (x < width ? x : width - 1) * 3;
            const int B = px[0], G = px[1], R = px[2];
            yr[x] = clamp(RoundAway(p.v[0][R] + p.v[1][G] + p.v[2][B]));
            br[x] = clamp(RoundAway(p.v[5][B] - p.v[4][G] - p.v[3][R] + 128));
            rr[x] = clamp(RoundAway(p.v[6][R] - p.v[7][G] - p.v[8][B] + 128));
        }
    }
    const size_t mcus = static_cast<size_t>(pw / 16) * (ph / 8);
    const size_t bound = mcus * 4 * kMaxBlockBytes + 16;  // the most any content can give
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(bound);
    BitWriter w{buffer.get(), 0};
    int32_t pred[3] = {0, 0, 0};
    Faults faults;
    alignas(32) float blk[64];
    alignas(32) int32_t q[64];
    for (int y = 0; y < ph; y += 8) {
        for (int x = 0; x < pw; x += 16) {
            for (int half = 0; half < 2; ++half) {
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c)
                        blk[r * 8 + c] = Y[static_cast<size_t>(y + r) * pw + x + half * 8 + c] - 128.0f;
                FdctQuantise(blk, kEnc.quant[0], q);
                EncodeBlock(w, q, pred[0], 0, faults);
            }
            for (int comp = 0; comp < 2; ++comp) {
                const float* plane = comp == 0 ? Cb : Cr;
                for (int r = 0; r < 8; ++r) {
                    const float* row = plane + static_cast<size_t>(y + r) * pw + x;
                    for (int c = 0; c < 8; ++c) blk[r * 8 + c] = (row[2 * c] + row[2 * c + 1]) * 0.5f - 128.0f;
                }
                FdctQuantise(blk, kEnc.quant[1], q);
                EncodeBlock(w, q, pred[1 + comp], 1, faults);
            }
        }
    }
    w.Put(0, 8);  // completes the last byte with zero bits, or appends 0x00
    if (faults.dc) std::fprintf(stderr, "jpeg encoder: DC difference beyond the code table, clamped\n");
    if (faults.ac) std::fprintf(stderr, "jpeg encoder: AC value beyond the code table, clamped\n");
    entropy.assign(buffer.get(), buffer.get() + w.pos);
    return static_cast<int32_t>(w.pos);
}

}  // namespace

const std::array<uint8_t, 640>& JpegFileTemplate() {
    static const std::array<uint8_t, 640> t = BuildTemplate();
    return t;
}

int32_t JpegEncodeImage(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& entropy) {
    entropy.clear();
    if (!SizeAccepted(pixels, width, height)) return 0;
    try {
        return EncodeImage(pixels, width, height, entropy);
    } catch (const std::bad_alloc&) {
        entropy.clear();
        return 0;
    }
}

int32_t JpegAssembleFile(const uint8_t* entropy, int width, int height, int32_t count,
                         std::vector<uint8_t>& file) {
    file.clear();
    if (width < 0 || width > 65535 || height < 0 || height > 65535 || count < 0 ||
        (count > 0 && entropy == nullptr))
        return 0;
    try {
        size_t ffs = 0;
        for (int32_t i = 0; i < count; ++i) ffs += entropy[i] == 0xFF;
        file.resize(640 + static_cast<size_t>(count) + ffs + 2);
        std::memcpy(file.data(), JpegFileTemplate().data(), 640);
        file[612] = static_cast<uint8_t>(height >> 8);
        file[613] = static_cast<uint8_t>(height);
        file[614] = static_cast<uint8_t>(width >> 8);
        file[615] = static_cast<uint8_t>(width);
        uint8_t* o = file.data() + 640;
        for (int32_t i = 0; i < count; ++i) {
            *o++ = entropy[i];
            if (entropy[i] == 0xFF) *o++ = 0x00;
        }
        *o++ = 0xFF;
        *o++ = 0xD9;
        return static_cast<int32_t>(file.size());
    } catch (const std::bad_alloc&) {
        file.clear();
        return 0;
    }
}

int EncodeBitmapToJpeg(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& file) {
    file.clear();
    std::vector<uint8_t> entropy;
    const int32_t count = JpegEncodeImage(pixels, width, height, entropy);
    if (count == 0) return 0;
    return JpegAssembleFile(entropy.data(), width, height, count, file) > 0 ? 1 : 0;
}
