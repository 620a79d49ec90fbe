/*
 * Encodes a bottom-up blue-green-red picture as a baseline JPEG. EncodeImage converts eight
 * picture rows at a time into full-resolution Y, Cb and Cr strips and pads them to whole 16 x 8
 * MCUs. The chosen kernel turns each MCU into four quantised blocks (two luma, Cb, Cr), and a
 * BitWriter entropy-codes them with the fixed tables into an unstuffed buffer. AssembleFile then
 * puts the 640-byte template in front with the true size patched in, stuffs a zero after each 0xFF
 * and appends EOI. The template, code tables and transform constants are function-local statics
 * built once and only read afterwards; all other state belongs to the call.
 */
#include "jpeg/jpeg_encoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "jpeg/jpeg_encoder_kernels.h"
#include "jpeg/jpeg_tables.h"

// Natural order; the template writes them in zigzag order through kZigZag, and the kernels read
// them from JpegEncoderConstants as floats.
const uint8_t kJpegEncodeQuant[2][64] = {
    {2, 1, 1, 2, 3,  5,  6,  7,  1, 1, 1, 2,  3,  7,  7,  6,  1, 1, 2,  3,  5,  7,
     8, 7, 1, 2, 2,  3,  6,  10, 10, 7, 2, 2,  4,  7,  8,  13, 12, 9,  3,  4,  6,  8,
     10, 13, 14, 11, 6, 8, 9, 10, 12, 15, 15, 12, 9, 11, 11, 12, 14, 12, 12, 12},
    {3,  3,  4,  8,  18, 18, 18, 18, 3,  3,  4,  12, 18, 18, 18, 18, 4,  4,  10, 18, 18, 18,
     18, 18, 8,  12, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18,
     18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18}};

namespace {

// Writes JPEG marker segments in order: SOI, a JFIF APP0, a comment, one DQT holding both tables,
// one DHT holding four tables, a baseline frame header and a scan header. Their sizes add up to
// exactly 640, the length AssembleFile copies, and the frame header's height and width land at
// offsets 612-615, where AssembleFile patches them.
std::array<uint8_t, 640> BuildTemplate() {
    std::array<uint8_t, 640> t{};
    size_t n = 0;
    auto put = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) t[n++] = static_cast<uint8_t>(b);
    };
    put({0xFF, 0xD8});
    put({0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 72, 0, 72, 0, 0});
    // The length 31 covers its own two bytes, the 28 characters of text and the zero byte put
    // after them.
    put({0xFF, 0xFE, 0, 31});
    for (const char* c = "VANTERA OPTICS CO., LTD. V01"; *c; ++c) t[n++] = static_cast<uint8_t>(*c);
    put({0});
    // 132 = 2 length bytes + 2 tables of (1 id byte + 64 values).
    put({0xFF, 0xDB, 0, 132});
    for (int q = 0; q < 2; ++q) {
        t[n++] = static_cast<uint8_t>(q);
        for (int k = 0; k < 64; ++k) t[n++] = kJpegEncodeQuant[q][kZigZag[k]];
    }
    // 418 counts the two length bytes plus, for each table, a class byte, 16 bit counts and its
    // values, so it holds only while kAnnexKTables keeps its value counts.
    put({0xFF, 0xC4, 418 >> 8, 418 & 0xFF});
    // The high nibble is the class (0 DC, 1 AC) and the low nibble the table id; index i here is
    // also the index into EncodeTables, which is why EncodeBlock uses table for DC and 2 + table
    // for AC.
    const int classes[4] = {0x00, 0x01, 0x10, 0x11};
    for (int i = 0; i < 4; ++i) {
        t[n++] = static_cast<uint8_t>(classes[i]);
        for (uint8_t b : kAnnexKTables[i].bits) t[n++] = b;
        for (int v = 0; v < kAnnexKTables[i].count; ++v) t[n++] = kAnnexKTables[i].values[v];
    }
    // Luma takes sampling 0x21 (two across, one down) and quantisation table 0, and both chroma
    // components take 0x11 and table 1, which gives the 16 x 8 MCU of two luma blocks plus Cb and
    // Cr.
    put({0xFF, 0xC0, 0, 17, 8, 240 >> 8, 240 & 0xFF, 320 >> 8, 320 & 0xFF, 3, 1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1});
    // Y uses DC and AC table 0, Cb and Cr use table 1; spectral range 0..63 with no approximation
    // is a single sequential scan.
    put({0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
    return t;  // n == 640
}

constexpr float kTwo27 = 134217728.0f;  // 2^27

// Exactly the single-precision coefficient times 2^27 (checked below to be whole).
constexpr int32_t Weight(float coefficient) { return static_cast<int32_t>(coefficient * kTwo27); }
// Each weight is exact at 2^27, so Weight's truncation drops nothing and the integer colour sums
// equal the exact weighted sums.
static_assert(static_cast<float>(Weight(0.081f)) == 0.081f * kTwo27 &&
              static_cast<float>(Weight(0.114f)) == 0.114f * kTwo27 &&
              static_cast<float>(Weight(0.168f)) == 0.168f * kTwo27 &&
              static_cast<float>(Weight(0.299f)) == 0.299f * kTwo27 &&
              static_cast<float>(Weight(0.331f)) == 0.331f * kTwo27 &&
              static_cast<float>(Weight(0.419f)) == 0.419f * kTwo27 &&
              static_cast<float>(Weight(0.499f)) == 0.499f * kTwo27 &&
              static_cast<float>(Weight(0.587f)) == 0.587f * kTwo27,
              "colour coefficients must be whole multiples of 2^-27");

// Codes by symbol value for the four tables.
struct EncodeTables {
    uint16_t code[4][256];
    uint8_t length[4][256];
    EncodeTables() {
        // Zeroing first leaves code 0 and length 0 for every symbol a table lacks.
        std::memset(this, 0, sizeof *this);
        for (int t = 0; t < 4; ++t) {
            const HuffmanCodes hc = HuffmanBuildCodes(kAnnexKTables[t]);
            for (int k = 0; k < kAnnexKTables[t].count; ++k) {
                // hc.code[k] and hc.length[k] belong to the k-th listed value, so they are stored
                // under that value as index.
                code[t][kAnnexKTables[t].values[k]] = hc.code[k];
                length[t][kAnnexKTables[t].values[k]] = hc.length[k];
            }
        }
    }
};
const EncodeTables& Tables() {
    // Built on the first call; concurrent first calls wait for that one initialisation, as the
    // language guarantees for local statics.
    static const EncodeTables t;
    return t;
}

// Bits go into a 64-bit accumulator and leave it 32 at a time; no byte stuffing here.
// Kept in a local object while a block is coded, so that its fields stay in registers
// (stores through the byte pointer could otherwise alias them).
struct BitWriter {
    uint8_t* out;
    uint64_t acc = 0;  // only the low `pending` bits matter
    int pending = 0;
    // n <= 32, value < 2^n.
    __attribute__((always_inline)) void Put(uint32_t value, int n) {
        // Before a Put fewer than 32 bits are pending and n is at most 32, so at most 63
        // meaningful bits are held and none is shifted out.
        acc = (acc << n) | value;
        pending += n;
        if (pending >= 32) {
            pending -= 32;
            // The 32 oldest pending bits: with 30 pending, a 5-bit Put gives 35, so 3 bits remain
            // and acc >> 3 yields the word to write.
            const uint32_t w = static_cast<uint32_t>(acc >> pending);
            const uint8_t be[4] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16),
                                   static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
            // Bytes go out most significant first, the bit order JPEG reads, through memcpy so no
            // alignment is needed.
            std::memcpy(out, be, 4);
            out += 4;
        }
    }
    // Writes every whole pending byte; fewer than 8 bits stay behind, unwritten.
    void Finish() {
        while (pending >= 8) {
            pending -= 8;
            *out++ = static_cast<uint8_t>(acc >> pending);
        }
    }
};

// __builtin_clz is undefined for 0, hence the test; 5 (binary 101) gives 3.
inline int BitLength(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// The s low bits of a value (of value - 1 when it is negative), as the code extension.
inline uint32_t Extension(int32_t v, int s) {
    // For v = 3, s = 2 this gives 11; for v = -3 it takes -4 & 3 = 00, the JPEG form of a negative
    // value.
    return static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << s) - 1);
}

struct Faults {
    // Set when a value was clamped, so each warning prints at most once per image.
    bool dc = false, ac = false;
};

// Bit k set when zz[k] is not zero.
inline uint64_t NonZeroMask(const int16_t* zz) {
#if defined(__SSE2__)
    uint64_t mask = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + i * 16));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + i * 16 + 8));
        // Saturating narrowing keeps zero and nonzero apart.
        const int eq = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero));
        // eq has a bit set for each zero byte; inverting and keeping 16 bits marks the nonzero
        // coefficients zz[i*16] .. zz[i*16+15].
        mask |= static_cast<uint64_t>(~eq & 0xFFFF) << (i * 16);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= static_cast<uint64_t>(zz[k] != 0) << k;
    return mask;
#endif
}

// Entropy-codes one quantised block (natural order).
void EncodeBlock(BitWriter& writer, const int16_t* q, int32_t& pred, int table, Faults& faults) {
    const EncodeTables& t = Tables();
    BitWriter w = writer;
    alignas(16) int16_t zz[64];
    for (int k = 0; k < 64; ++k) zz[k] = q[kZigZag[k]];
    // Worked case: pred 100 and zz[0] = -2000 give diff -2100, clamped to -2047, so pred becomes
    // -1947, which is what a decoder adding the coded difference will hold too.
    int32_t diff = zz[0] - pred;
    if (diff > 2047 || diff < -2047) {  // beyond the DC code table: clamp, keep in step
        diff = diff > 0 ? 2047 : -2047;
        faults.dc = true;
    }
    pred += diff;
    const int s = BitLength(static_cast<uint32_t>(diff < 0 ? -diff : diff));
    // Huffman code and extension in one Put: the code shifted left by s with the s extension bits
    // below it.
    w.Put((static_cast<uint32_t>(t.code[table][s]) << s) | Extension(diff, s), t.length[table][s] + s);
    const uint16_t* code = t.code[2 + table];
    const uint8_t* length = t.length[2 + table];
    // Bit 0 is the DC term, already coded.
    uint64_t mask = NonZeroMask(zz) & ~uint64_t{1};
    int last = 0;
    while (mask) {
        const int k = __builtin_ctzll(mask);
        mask &= mask - 1;
        // run counts the zeros since the previous nonzero: last 0 and k 20 give run 19, coded as
        // one 0xF0 (sixteen zeros) and then run 3 with the value.
        int run = k - last - 1;
        last = k;
        int32_t v = zz[k];
        if (v > 1023 || v < -1023) [[unlikely]] {  // beyond the AC code table
            v = v > 0 ? 1023 : -1023;
            faults.ac = true;
        }
        for (; run >= 16; run -= 16) w.Put(code[0xF0], length[0xF0]);
        // Without branches: sign is 0 or -1, magnitude >= 1.
        const int32_t sign = v >> 31;
        const uint32_t magnitude = static_cast<uint32_t>((v ^ sign) - sign);
        const int size = 32 - __builtin_clz(magnitude);
        // v + sign is v - 1 for negatives, as in Extension: v = -5 has size 3 and extension -6 & 7
        // = 010.
        const uint32_t extension = static_cast<uint32_t>(v + sign) & ((1u << size) - 1);
        const int rs = run * 16 + size;
        w.Put((static_cast<uint32_t>(code[rs]) << size) | extension, length[rs] + size);
    }
    // An end-of-block code is only needed when zeros follow the last nonzero; an all-zero AC part
    // has last 0 and gets one.
    if (last != 63) w.Put(code[0x00], length[0x00]);
    writer = w;
}

bool SizeAccepted(const uint8_t* pixels, int width, int height) {
    return pixels != nullptr && width >= 1 && width <= kJpegEncodeMaxWidth && height >= 1 &&
           height <= kJpegEncodeMaxHeight;
}

// A block's worth of output can never exceed this: 64 codes of at most 16 + 10 bits.
constexpr size_t kMaxBlockBytes = 64 * 26 / 8 + 8;

struct Kernels {
    ConvertKernel convert;
    McuEncodeKernel mcu;
};

bool PickKernels(JpegEncodeKernel which, Kernels& k) {
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 = __builtin_cpu_supports("avx2");
    if (which == JpegEncodeKernel::Auto) which = avx2 ? JpegEncodeKernel::Avx2 : JpegEncodeKernel::Portable;
    if (which == JpegEncodeKernel::Avx2) {
        if (!avx2) return false;
        k = {ConvertAvx2, McuEncodeAvx2};
        return true;
    }
#else
    if (which == JpegEncodeKernel::Auto) which = JpegEncodeKernel::Portable;
    if (which == JpegEncodeKernel::Avx2) return false;
#endif
    k = {ConvertPortable, McuEncodePortable};
    return true;
}

// The entropy-coded data in `buffer` (allocated here, its size a bound no content can
// exceed); returns the byte count. May throw std::bad_alloc.
size_t EncodeImage(const Kernels& kern, const uint8_t* pixels, int width, int height,
                   std::unique_ptr<uint8_t[]>& buffer) {
    // Rounded up to whole MCUs: width 321 becomes 336 and height 241 becomes 248.
    const int pw = (width + 15) & ~15, ph = (height + 7) & ~7;
    // Y, Cb and Cr of one MCU row (8 picture rows) at full resolution, padded to whole MCUs
    // by repeating the last column; the last rows repeat the picture's last row.
    const size_t plane = static_cast<size_t>(pw) * 8;
    // Left uninitialised; every byte is written by convert or the padding memset before the MCU
    // kernel reads it.
    const auto strip = std::make_unique_for_overwrite<uint8_t[]>(plane * 3);
    uint8_t* const Y = strip.get();
    uint8_t* const Cb = Y + plane;
    uint8_t* const Cr = Cb + plane;
    const size_t mcus = static_cast<size_t>(pw / 16) * (ph / 8);
    // BitWriter writes with no bounds check, so the buffer is sized for the largest output every
    // block could make.
    buffer = std::make_unique_for_overwrite<uint8_t[]>(mcus * 4 * kMaxBlockBytes + 16);
    BitWriter w{buffer.get()};
    // One predictor per component; both luma blocks of an MCU share pred[0].
    int32_t pred[3] = {0, 0, 0};
    Faults faults;
    const EncoderConstants& k = JpegEncoderConstants();
    // Four 64-coefficient blocks: two luma, then Cb, then Cr.
    alignas(32) int16_t q[4 * 64];
    for (int y = 0; y < ph; y += 8) {
        for (int r = 0; r < 8; ++r) {
            const int sy = y + r < height ? y + r : height - 1;  // row 0 is the top: the last source row
            // Rows are stored bottom-up, so picture row sy is source row height - 1 - sy: with
            // height 240, row 0 is source row 239.
            const uint8_t* src = pixels + static_cast<size_t>(height - 1 - sy) * width * 3;
            uint8_t* const out[3] = {Y + r * pw, Cb + r * pw, Cr + r * pw};
            kern.convert(src, width, out[0], out[1], out[2]);
            // Pads the strip to pw by repeating the last converted value of each plane; when width
            // equals pw nothing is written.
            for (uint8_t* o : out) std::memset(o + width, o[width - 1], pw - width);
        }
        for (int x = 0; x < pw; x += 16) {
            kern.mcu(Y + x, Cb + x, Cr + x, pw, k, q);
            // Y, Y, Cb, Cr is the interleaving the frame header's sampling factors declare.
            EncodeBlock(w, q, pred[0], 0, faults);
            EncodeBlock(w, q + 64, pred[0], 0, faults);
            EncodeBlock(w, q + 128, pred[1], 1, faults);
            EncodeBlock(w, q + 192, pred[2], 1, faults);
        }
    }
    w.Put(0, 8);  // completes the last byte with zero bits, or appends 0x00
    w.Finish();
    const size_t count = static_cast<size_t>(w.out - buffer.get());
    if (faults.dc) std::fprintf(stderr, "jpeg encoder: DC difference beyond the code table, clamped\n");
    if (faults.ac) std::fprintf(stderr, "jpeg encoder: AC value beyond the code table, clamped\n");
    return count;
}

// The file image from entropy bytes: template, patched size, stuffed data, EOI.
void AssembleFile(const uint8_t* entropy, int width, int height, size_t count, std::vector<uint8_t>& file) {
    size_t ffs = 0;
    // Counts 0xFF bytes first so the file can be sized exactly once: entropy {12, FF, 34} gives
    // 640 + 3 + 1 + 2 = 646 bytes ending 12 FF 00 34 FF D9.
    for (size_t i = 0; i < count; ++i) ffs += entropy[i] == 0xFF;
    file.resize(640 + count + ffs + 2);
    std::memcpy(file.data(), JpegFileTemplate().data(), 640);
    // Overwrites the 240 x 320 size in the template's frame header.
    file[612] = static_cast<uint8_t>(height >> 8);
    file[613] = static_cast<uint8_t>(height);
    file[614] = static_cast<uint8_t>(width >> 8);
    file[615] = static_cast<uint8_t>(width);
    uint8_t* o = file.data() + 640;
    const uint8_t* p = entropy;
    const uint8_t* const end = entropy + count;
    while (p < end) {  // runs without 0xFF are copied whole; each 0xFF gets a 0x00 behind it
        const void* ff = std::memchr(p, 0xFF, static_cast<size_t>(end - p));
        const uint8_t* stop = ff ? static_cast<const uint8_t*>(ff) + 1 : end;
        std::memcpy(o, p, static_cast<size_t>(stop - p));
        o += stop - p;
        p = stop;
        if (ff) *o++ = 0x00;
    }
    *o++ = 0xFF;
    *o++ = 0xD9;
}

}  // namespace

const std::array<uint8_t, 640>& JpegFileTemplate() {
    static const std::array<uint8_t, 640> t = BuildTemplate();
    return t;
}

const ColourWeights kColourWeights[3] = {
    {Weight(0.299f), Weight(0.587f), Weight(0.114f), int64_t{1} << 26},
    {-Weight(0.168f), -Weight(0.331f), Weight(0.499f), (int64_t{128} << 27) + (int64_t{1} << 26)},
    {Weight(0.5f), -Weight(0.419f), -Weight(0.081f), (int64_t{128} << 27) + (int64_t{1} << 26)},
};

// c[i] is cos(i pi / 16), with c[0] replaced by c[4], so 16 c[u] c[v] gives the DC term a divisor
// of 16 x 0.5 = 8; the kernels divide each transform output by divisor and then by the quantiser.
const EncoderConstants& JpegEncoderConstants() {
    static const EncoderConstants k = [] {
        EncoderConstants e{};
        float c[8];
        for (int i = 0; i < 8; ++i) c[i] = static_cast<float>(std::cos(i * M_PI / 16));
        c[0] = c[4];
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v) e.divisor[u * 8 + v] = 16.0f * c[u] * c[v];
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < 64; ++i) e.quant[t][i] = kJpegEncodeQuant[t][i];
        e.c4 = c[4];
        e.c6 = c[6];
        // c2m6 and c2p6 feed FdctPass's z2 and z4 terms.
        e.c2m6 = static_cast<float>(std::cos(2 * M_PI / 16)) - c[6];
        e.c2p6 = static_cast<float>(std::cos(2 * M_PI / 16)) + c[6];
        return e;
    }();
    return k;
}

int32_t JpegEncodeImageWith(JpegEncodeKernel kernel, const uint8_t* pixels, int width, int height,
                            std::vector<uint8_t>& entropy) {
    entropy.clear();
    Kernels k;
    // An unavailable kernel returns -1 before the size check; bad sizes and failed allocation
    // return 0.
    if (!PickKernels(kernel, k)) return -1;
    if (!SizeAccepted(pixels, width, height)) return 0;
    try {
        std::unique_ptr<uint8_t[]> buffer;
        const size_t count = EncodeImage(k, pixels, width, height, buffer);
        // The buffer is a size bound, so only the count bytes actually written are copied.
        entropy.assign(buffer.get(), buffer.get() + count);
        return static_cast<int32_t>(count);
    } catch (const std::bad_alloc&) {
        entropy.clear();
        return 0;
    }
}

int32_t JpegEncodeImage(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& entropy) {
    return JpegEncodeImageWith(JpegEncodeKernel::Auto, pixels, width, height, entropy);
}

int32_t JpegAssembleFile(const uint8_t* entropy, int width, int height, int32_t count,
                         std::vector<uint8_t>& file) {
    file.clear();
    // Each dimension occupies two header bytes, hence 0..65535; count 0 with null entropy is
    // accepted and gives a 642-byte file.
    if (width < 0 || width > 65535 || height < 0 || height > 65535 || count < 0 ||
        (count > 0 && entropy == nullptr))
        return 0;
    try {
        AssembleFile(entropy, width, height, static_cast<size_t>(count), file);
        return static_cast<int32_t>(file.size());
    } catch (const std::bad_alloc&) {
        file.clear();
        return 0;
    }
}

int EncodeBitmapToJpeg(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& file) {
    file.clear();
    Kernels k;
    // Auto always yields a kernel pair in PickKernels, so its result is not checked.
    PickKernels(JpegEncodeKernel::Auto, k);
    if (!SizeAccepted(pixels, width, height)) return 0;
    try {
        std::unique_ptr<uint8_t[]> entropy;
        const size_t count = EncodeImage(k, pixels, width, height, entropy);
        AssembleFile(entropy.get(), width, height, count, file);
        return 1;
    } catch (const std::bad_alloc&) {
        file.clear();
        return 0;
    }
}
