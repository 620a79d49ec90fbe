// The encoder's entropy data against a plain scalar encoder written from the description:
// colour sums in extended precision (long double), the transform in single precision one
// value at a time, division by 16 C(u) C(v) and by the table entry, rounding half away.
// Every pixel stage must give exactly its bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "jpeg/jpeg_encoder.h"
#include "jpeg/jpeg_encoder_kernels.h"
#include "jpeg/jpeg_tables.h"
#include "jpeg_test_util.h"

namespace {

// Packs codes most significant bit first into whole bytes and adds no 0xFF stuffing, because it is
// compared with the encoder's entropy output, which JpegAssembleFile stuffs later.
struct RefWriter {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int pending = 0;
    // Appends the low n bits of v, highest first. Bits short of a full byte wait in acc until
    // later calls complete it. For example, Put(0b101, 3) then Put(0x1F, 5) gives the byte 0xBF.
    void Put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++pending == 8) { out.push_back(static_cast<uint8_t>(acc)); acc = 0; pending = 0; }
        }
    }
};

// Rounds half away from zero: 2.5 becomes 3 and -2.5 becomes -3, because the cast truncates toward
// zero after the shift by 0.5.
int Round(long double v) { return static_cast<int>(v <= 0 ? v - 0.5L : v + 0.5L); }

struct Colour {
    uint8_t y, cb, cr;
};
// Takes one pixel in stored B, G, R order. The float coefficients are promoted to long double, so
// each sum is formed in extended precision. For grey input the Cb and Cr coefficients sum to about
// zero, so 128 gives 128, 128, 128.
Colour ReferenceColour(int b, int g, int r) {
    auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    const long double B = b, G = g, R = r;
    return {clamp(Round(0.299f * R + 0.587f * G + 0.114f * B)),
            clamp(Round(0.499f * B - 0.331f * G - 0.168f * R + 128)),
            clamp(Round(0.5f * R - 0.419f * G - 0.081f * B + 128))};
}

struct NamedKernel {
    JpegEncodeKernel kernel;
    ConvertKernel convert;
    const char* name;
};
// The portable pair is always included. The AVX2 pair is added only on x86 when the running CPU
// reports the feature, so each test covers every stage this machine can run.
std::vector<NamedKernel> Kernels() {
    std::vector<NamedKernel> k{{JpegEncodeKernel::Portable, ConvertPortable, "portable"}};
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) k.push_back({JpegEncodeKernel::Avx2, ConvertAvx2, "avx2"});
#endif
    return k;
}

// Takes bottom-up BGR rows of w*h*3 bytes and returns the entropy-coded bytes of a 4:2:2 scan with
// no markers.
std::vector<uint8_t> ReferenceEncode(const uint8_t* px, int w, int h) {
    // Pads to whole 16x8 MCUs, for example 37x13 to 48x16.
    const int pw = (w + 15) / 16 * 16, ph = (h + 7) / 8 * 8;
    std::vector<float> Y(pw * ph), Cb(pw * ph), Cr(pw * ph);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            // Padded row y is stored row h-1-y, so reading starts from the picture's top. Rows and
            // columns past the edge repeat the last real one: with h=13, rows 12 to 15 all read
            // stored row 0.
            const uint8_t* p = px + ((h - 1 - std::min(y, h - 1)) * w + std::min(x, w - 1)) * 3;
            const Colour c = ReferenceColour(p[0], p[1], p[2]);
            Y[y * pw + x] = c.y;
            Cb[y * pw + x] = c.cb;
            Cr[y * pw + x] = c.cr;
        }
    float c[8];
    for (int k = 0; k < 8; ++k) c[k] = float(std::cos(k * M_PI / 16));
    // These constants of the butterfly are kept in single precision like every step of the pass,
    // so the rounding matches the encoder's.
    const float c4 = c[4], c6 = c[6], c2m6 = float(std::cos(2 * M_PI / 16)) - c6,
                c2p6 = float(std::cos(2 * M_PI / 16)) + c6;
    // Divisor factors per frequency. C[0] uses cos(4π/16), about 0.7071, in place of cos(0).
    float C[8] = {c[4], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
    // One 8-point forward transform in place over d[0], d[s] … d[7s]. s=1 takes a row and s=8 a
    // column. The results stay unnormalised until the quantisation step divides them by 16 C(u)
    // C(v).
    auto pass = [&](float* d, int s) {
        float t0 = d[0] + d[7 * s], t7 = d[0] - d[7 * s], t1 = d[s] + d[6 * s], t6 = d[s] - d[6 * s];
        float t2 = d[2 * s] + d[5 * s], t5 = d[2 * s] - d[5 * s], t3 = d[3 * s] + d[4 * s], t4 = d[3 * s] - d[4 * s];
        float t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
        d[0] = t10 + t11; d[4 * s] = t10 - t11;
        float z1 = (t12 + t13) * c4;
        d[2 * s] = t13 + z1; d[6 * s] = t13 - z1;
        t10 = t4 + t5; t11 = t5 + t6; t12 = t6 + t7;
        float z5 = (t10 - t12) * c6, z2 = c2m6 * t10 + z5, z4 = c2p6 * t12 + z5, z3 = t11 * c4;
        float z11 = t7 + z3, z13 = t7 - z3;
        d[5 * s] = z13 + z2; d[3 * s] = z13 - z2; d[s] = z11 + z4; d[7 * s] = z11 - z4;
    };
    HuffmanCodes hc[4];
    // Tables are indexed by symbol value, not by position in the table, so a symbol is looked up
    // directly. Symbols absent from a table keep length 0.
    int code[4][256] = {}, len[4][256] = {};
    for (int t = 0; t < 4; ++t) {
        hc[t] = HuffmanBuildCodes(kAnnexKTables[t]);
        for (int k = 0; k < kAnnexKTables[t].count; ++k) {
            code[t][kAnnexKTables[t].values[k]] = hc[t].code[k];
            len[t][kAnnexKTables[t].values[k]] = hc[t].length[k];
        }
    }
    RefWriter wr;
    int pred[3] = {0, 0, 0};
    // Number of magnitude bits: bits(0)=0, bits(-5)=3, bits(255)=8.
    auto bits = [](int v) { int n = 0; for (v = std::abs(v); v; v >>= 1) ++n; return n; };
    // b holds level-shifted samples and is transformed in place. table is 0 for luminance and 1
    // for chrominance, with AC codes at 2+table. p is that component's DC predictor, updated here.
    auto block = [&](float* b, int table, int& p) {
        // Rows first, then columns. The float results depend on this order.
        for (int r = 0; r < 8; ++r) pass(b + r * 8, 1);
        for (int col = 0; col < 8; ++col) pass(b + col, 8);
        int q[64];
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v) {
                // Two separate single-precision divisions. Merging the divisors into one could
                // round differently and change bytes.
                float f = b[u * 8 + v] / (16.0f * C[u] * C[v]);
                f = f / float(kJpegEncodeQuant[table][u * 8 + v]);
                q[u * 8 + v] = static_cast<int>(f <= 0 ? f - 0.5f : f + 0.5f);
            }
        // DC is sent as the difference from the previous block of the same component.
        const int diff = q[0] - p;
        p = q[0];
        wr.Put(code[table][bits(diff)], len[table][bits(diff)]);
        // A negative value is sent as the low bits of v-1. For example, -5 has 3 bits and goes out
        // as 010, while +5 goes out as 101.
        if (bits(diff)) wr.Put(diff < 0 ? diff - 1 : diff, bits(diff));
        int run = 0;
        for (int k = 1; k < 64; ++k) {
            const int v = q[kZigZag[k]];
            if (!v) { ++run; continue; }
            // Each full 16 zeros before a nonzero value costs one 0xF0 code. A run of 20 before a
            // 3 sends 0xF0, then symbol 0x42.
            for (; run >= 16; run -= 16) wr.Put(code[2 + table][0xF0], len[2 + table][0xF0]);
            wr.Put(code[2 + table][run * 16 + bits(v)], len[2 + table][run * 16 + bits(v)]);
            wr.Put(v < 0 ? v - 1 : v, bits(v));
            run = 0;
        }
        // Trailing zeros end with EOB (symbol 0). When coefficient 63 is nonzero, run is 0 and no
        // EOB is written.
        if (run) wr.Put(code[2 + table][0], len[2 + table][0]);
    };
    float b[64];
    for (int y = 0; y < ph; y += 8)
        for (int x = 0; x < pw; x += 16) {
            // MCU order: left Y block, right Y block, Cb, Cr.
            for (int half = 0; half < 2; ++half) {
                for (int i = 0; i < 64; ++i) b[i] = Y[(y + i / 8) * pw + x + half * 8 + i % 8] - 128;
                block(b, 0, pred[0]);
            }
            for (int comp = 0; comp < 2; ++comp) {
                const std::vector<float>& P = comp ? Cr : Cb;
                for (int i = 0; i < 64; ++i) {
                    const float* row = &P[(y + i / 8) * pw + x];
                    // Each chroma sample is the unrounded mean of two horizontal neighbours on the
                    // same row: 100 and 103 give 101.5 - 128 = -26.5.
                    b[i] = (row[2 * (i % 8)] + row[2 * (i % 8) + 1]) * 0.5f - 128;
                }
                block(b, 1, pred[1 + comp]);
            }
        }
    // Completes a partial byte with zero bits. With nothing pending, it appends a whole zero byte.
    wr.Put(0, 8);
    return wr.out;
}

// Compares one picture (bottom-up rows) on every pixel stage and through the public routines.
void ExpectSameAsReference(const std::vector<uint8_t>& px, int w, int h) {
    // Each kernel must give the reference's length and bytes. The public routine must then equal
    // the reference bytes assembled into a file.
    const std::vector<uint8_t> want = ReferenceEncode(px.data(), w, h);
    for (const NamedKernel& k : Kernels()) {
        std::vector<uint8_t> got;
        ASSERT_EQ(JpegEncodeImageWith(k.kernel, px.data(), w, h, got), int32_t(want.size())) << k.name;
        ASSERT_TRUE(got == want) << k.name;
    }
    std::vector<uint8_t> file, wantFile;
    ASSERT_EQ(EncodeBitmapToJpeg(px.data(), w, h, file), 1);
    ASSERT_GT(JpegAssembleFile(want.data(), w, h, int32_t(want.size()), wantFile), 0);
    ASSERT_TRUE(file == wantFile);
}

TEST(EncoderReference, EntropyDataIsExactlyTheDescribedArithmetic) {
    // Covers a size that is not whole MCUs (37x13) and exactly one MCU (16x8).
    const struct { int w, h; Content c; } cases[] = {
        {320, 240, Content::Photo}, {64, 48, Content::Noise}, {37, 13, Content::Saturated}, {16, 8, Content::Flat}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        ExpectSameAsReference(MakePicture(c.w, c.h, c.c, 5).bgr, c.w, c.h);
    }
}

// Random sizes (most not whole MCUs) and random content: noise, extremes only, smooth
// ramps, flat areas with sharp edges; the extremes give the largest coefficients.
TEST(EncoderReference, RandomPicturesAreExactOnEveryPixelStage) {
    std::mt19937 rng(2024);
    for (int n = 0; n < 60; ++n) {
        // The first 50 pictures are up to 70x40, the last 10 up to 299x149.
        const int w = n < 50 ? 1 + int(rng() % 70) : 100 + int(rng() % 200);
        const int h = n < 50 ? 1 + int(rng() % 40) : 50 + int(rng() % 100);
        const int kind = int(rng() % 4);
        SCOPED_TRACE(::testing::Message() << "picture " << n << ": " << w << "x" << h << " kind " << kind);
        std::vector<uint8_t> px(size_t(w) * h * 3);
        for (size_t i = 0; i < px.size(); ++i) {
            const int x = int(i / 3 % w), y = int(i / 3 / w), c = int(i % 3);
            switch (kind) {
                case 0: px[i] = uint8_t(rng()); break;
                case 1: px[i] = (rng() & 1) ? 255 : 0; break;
                case 2: px[i] = uint8_t(x * (3 + c) + y * (5 - c) + rng() % 9); break;
                default: px[i] = ((x / 5 + y / 3 + c) % 3 == 0) ? uint8_t(250 + rng() % 6) : uint8_t(rng() % 6); break;
            }
        }
        ExpectSameAsReference(px, w, h);
    }
}

// The integer colour conversion against the extended-precision sums, for every colour;
// run lengths of 1 to 40 pixels reach every tail of the vector stage.
TEST(EncoderReference, ColourConversionIsExactForEveryColour) {
    for (const NamedKernel& k : Kernels()) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> bgr, y, cb, cr;
        uint32_t next = 0;
        int len = 1;
        size_t mismatches = 0;
        while (next < (1u << 24)) {
            // Batch lengths 1 to 39, then 4096, capped at the colours left, so short batches reach
            // each tail case before the bulk runs.
            const uint32_t n = std::min<uint32_t>(len < 40 ? uint32_t(len) : 4096u, (1u << 24) - next);
            bgr.resize(n * 3);
            y.assign(n, 0), cb.assign(n, 0), cr.assign(n, 0);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t c = next + i;
                // Colour c puts its low byte in B, middle byte in G and high byte in R, so all
                // 2^24 colours are visited once.
                bgr[i * 3] = uint8_t(c), bgr[i * 3 + 1] = uint8_t(c >> 8), bgr[i * 3 + 2] = uint8_t(c >> 16);
            }
            k.convert(bgr.data(), int(n), y.data(), cb.data(), cr.data());
            for (uint32_t i = 0; i < n; ++i) {
                const Colour want = ReferenceColour(bgr[i * 3], bgr[i * 3 + 1], bgr[i * 3 + 2]);
                if (want.y != y[i] || want.cb != cb[i] || want.cr != cr[i]) {
                    // Only the first five mismatches are printed; the total is checked at the end.
                    if (++mismatches <= 5)
                        ADD_FAILURE() << "colour " << std::hex << next + i << std::dec << ": " << int(y[i]) << ","
                                      << int(cb[i]) << "," << int(cr[i]) << " want " << int(want.y) << ","
                                      << int(want.cb) << "," << int(want.cr);
                }
            }
            next += n;
            ++len;
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

}  // namespace
