// Header scan, entropy decoding and the MCU loop of the frame decoder.
//
// Huffman decoding is table driven but yields exactly what reading one bit at a time
// would: the same values, the same failures and the same bit position after a failure.
// A 64-bit buffer holds the next bits MSB first; bits past the end of the data read as
// zero and are not counted, so a code that would need them is an exhaustion failure,
// after which nothing is left to read (as with the bit-serial reader).
#include "jpeg/jpeg_decoder.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "jpeg/jpeg_decoder_kernels.h"
#include "jpeg/jpeg_tables.h"

namespace {

constexpr int kFastBits = 9;
constexpr int kAcFastBits = 10;

// An AC code and its extra bits resolved in one look-up, when both fit in 10 bits.
// Fields: total length (bits 0-4), code length (5-9), run (10-13), EOB flag (14), the
// extended value (16-31, signed). 0: not resolvable here, take the general path.
inline uint32_t AcFastEntry(int total, int codeLen, int run, bool eob, int32_t value) {
    return static_cast<uint32_t>(total) | (static_cast<uint32_t>(codeLen) << 5) |
           (static_cast<uint32_t>(run) << 10) | (eob ? 1u << 14 : 0u) |
           (static_cast<uint32_t>(value) << 16);
}

// Decoding form of one Huffman table.
struct HuffDecodeTable {
    uint16_t fast[1 << kFastBits];  // (length << 8) | value; 0: no code of <= 9 bits
    int32_t maxcode[17];             // per length, -1 when the table has no code of it
    int32_t mincode[17];
    int32_t valptr[17];
    uint8_t values[256];
    int limit;  // longest code accepted: 9, 11 or 16
    uint32_t acFast[1 << kAcFastBits];  // AC tables only
};

// The Huffman tables are the standard's typical ones and never change: built once, shared
// read-only by every decoder.
struct HuffTables {
    HuffDecodeTable huff[4];  // DC Y, DC C, AC Y, AC C
};

// The fastest kernel the processor runs.
McuKernel AutoKernel() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return McuToPixelsAvx2;
#endif
    return McuToPixelsScalar;
}

// The kernel every decoder uses: the fastest one unless JpegDecoderSelectKernel chose another.
std::atomic<McuKernel> g_kernel{AutoKernel()};

void DefaultSleep(int32_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
std::atomic<JpegSleepHook> g_sleep{DefaultSleep};

void BuildHuffTable(const HuffmanTableDef& def, int limit, HuffDecodeTable& t) {
    std::memset(&t, 0, sizeof t);
    t.limit = limit;
    std::memcpy(t.values, def.values, static_cast<size_t>(def.count));
    int32_t code = 0, k = 0;
    for (int l = 1; l <= 16; ++l) {
        const int n = def.bits[l - 1];
        if (n == 0) {
            t.maxcode[l] = -1;
        } else {
            t.valptr[l] = k;
            t.mincode[l] = code;
            code += n;
            k += n;
            t.maxcode[l] = code - 1;
        }
        code <<= 1;
    }
    // The fast table is filled by running the bit-serial rule on every 9-bit prefix.
    for (uint32_t p = 0; p < (1u << kFastBits); ++p) {
        int32_t c = 0;
        for (int l = 1; l <= kFastBits && l <= limit; ++l) {
            c = (c << 1) | static_cast<int32_t>((p >> (kFastBits - l)) & 1);
            if (c <= t.maxcode[l]) {
                t.fast[p] = static_cast<uint16_t>((l << 8) | t.values[t.valptr[l] + c - t.mincode[l]]);
                break;
            }
        }
    }
    for (uint32_t p = 0; p < (1u << kAcFastBits); ++p) {
        const uint32_t e = t.fast[p >> (kAcFastBits - kFastBits)];
        if (e == 0) continue;
        const int l = static_cast<int>(e >> 8), rs = static_cast<int>(e & 0xFF);
        if (rs == 0x00) {
            t.acFast[p] = AcFastEntry(l, l, 0, true, 0);
        } else if (rs != 0xF0 && l + (rs & 15) <= kAcFastBits) {
            const int n = rs & 15;
            const uint32_t v = (p >> (kAcFastBits - l - n)) & ((1u << n) - 1);
            const int32_t x = static_cast<int32_t>(v < (1u << (n - 1)) ? v - ((1u << n) - 1) : v);
            t.acFast[p] = AcFastEntry(l + n, l, rs >> 4, false, x);
        }
    }
}

const HuffTables& SharedHuffTables() {
    static const HuffTables* tables = [] {
        auto* t = new HuffTables;  // lives as long as the process
        BuildHuffTable(kAnnexKTables[0], 9, t->huff[0]);
        BuildHuffTable(kAnnexKTables[1], 11, t->huff[1]);
        BuildHuffTable(kAnnexKTables[2], 16, t->huff[2]);
        BuildHuffTable(kAnnexKTables[3], 16, t->huff[3]);
        return t;
    }();
    return *tables;
}

}  // namespace

// One decoder's own state: the quantisation tables of the stream (kept from frame to frame, as
// a frame may reuse the tables of an earlier one) and the block store.
struct JpegDecoder {
    int32_t quant[2][64] = {};  // natural order
    int32_t qp[2][64] = {};     // times the prescale, transposed
    // 6 x 64 coefficients (zero between MCUs), then the kernel's samples; 32-byte aligned.
    int32_t* blocks = nullptr;
    // The frame's entropy-coded bytes with the byte after each 0xFF taken out, then
    // kScanPadding zero bytes: the bit reader loads eight bytes at a time from it without a
    // test per byte.
    uint8_t* scan = nullptr;
    uint64_t scanCapacity = 0;
};

namespace {

void RefreshQp(JpegDecoder& d, int table) {
    for (int n = 0; n < 64; ++n)
        d.qp[table][TransposedIndex(n)] = static_cast<int32_t>(
            static_cast<uint32_t>(d.quant[table][n]) * static_cast<uint32_t>(kIdctPrescale[n]));
}

// ---- header scan --------------------------------------------------------------------

struct FrameInfo {
    uint32_t width = 0, height = 0;
    bool is420 = false;
    uint32_t scanStart = 0;
};

inline uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// Returns false when the headers are rejected.
bool ScanHeaders(JpegDecoder& d, const uint8_t* data, uint32_t length, FrameInfo& info) {
    if (length < 4) return false;  // "length - 4" below must not wrap
    const uint32_t last = length - 4;
    bool haveFrame = false;
    uint32_t pos = 0;
    for (;;) {
        while (pos <= last && data[pos] != 0xFF) ++pos;
        if (pos > last) return false;
        const uint8_t marker = data[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8) {  // SOI
            pos += 2;
            continue;
        }
        const uint32_t segLen = Be16(data + pos + 2);
        if (segLen < 2) return false;
        const uint64_t segEnd = uint64_t{pos} + 2 + segLen;
        if (segEnd > length) return false;
        const uint8_t* seg = data + pos;  // seg[0] is the 0xFF
        if (marker == 0xDB) {
            if (segLen == 67) {
                const uint8_t tq = seg[4];
                if (tq > 1) return false;
                for (int k = 0; k < 64; ++k) d.quant[tq][kZigZag[k]] = seg[5 + k];
                RefreshQp(d, tq);
            } else if (segLen == 132) {
                for (int t = 0; t < 2; ++t) {
                    for (int k = 0; k < 64; ++k) d.quant[t][kZigZag[k]] = seg[5 + t * 65 + k];
                    RefreshQp(d, t);
                }
            } else {
                return false;
            }
        } else if (marker == 0xC0) {
            if (segLen < 17) return false;  // the three sampling bytes must be in the segment
            if ((seg[11] != 0x21 && seg[11] != 0x22) || seg[14] != 0x11 || seg[17] != 0x11)
                return false;
            info.height = Be16(seg + 5);
            info.width = Be16(seg + 7);
            info.is420 = seg[11] == 0x22;
            haveFrame = true;
        } else if (marker == 0xDA) {
            if (!haveFrame) return false;  // a scan without a frame header has no size
            info.scanStart = static_cast<uint32_t>(segEnd);
            return true;
        }
        pos = static_cast<uint32_t>(segEnd);  // APPn, COM, DHT, DRI, other SOFn: skipped
    }
}

// ---- entropy decoding ---------------------------------------------------------------

constexpr uint32_t kScanPadding = 8;
// Enough for any frame the camera sends (its frame slots hold 130 KiB): those never allocate.
constexpr uint32_t kInitialScanCapacity = 136 * 1024;

// Copies the entropy-coded bytes data[0, length) to out, taking out the byte after each 0xFF
// (marker or not: the 0xFF itself is kept as data), and zero-pads them. out has room for
// length + kScanPadding bytes. Returns the number of bytes kept.
uint32_t Unstuff(const uint8_t* data, uint32_t length, uint8_t* out) {
    uint32_t i = 0, n = 0;
    while (i < length) {
        const void* ff = std::memchr(data + i, 0xFF, length - i);
        const uint32_t stop = ff ? static_cast<uint32_t>(static_cast<const uint8_t*>(ff) - data) : length;
        std::memcpy(out + n, data + i, stop - i);
        n += stop - i;
        i = stop;
        if (ff) {
            out[n++] = 0xFF;
            i += 2;
        }
    }
    std::memset(out + n, 0, kScanPadding);
    return n;
}

struct BitState {
    uint64_t buf;  // next bits, MSB first; below the counted ones: the bits that follow, or zero
    int bits;      // counted bits in buf, 0..63
    uint32_t idx;  // next byte of data to load
    uint32_t len;  // bytes in data, which is followed by kScanPadding zero bytes
    const uint8_t* data;
};

// Tops the buffer up to at least 56 counted bits while data lasts. Away from the end it
// loads eight bytes at once with no test per byte; bits it loads beyond the counted ones are
// the stream's own following bits, which the next load puts in the same place.
inline void Refill(BitState& s) {
    if (s.len - s.idx >= 8) {
        uint64_t w;
        std::memcpy(&w, s.data + s.idx, 8);
        s.buf |= __builtin_bswap64(w) >> s.bits;
        s.idx += static_cast<uint32_t>(63 - s.bits) >> 3;
        s.bits |= 56;
        return;
    }
    while (s.bits <= 55 && s.idx < s.len) {
        s.buf |= uint64_t{s.data[s.idx++]} << (56 - s.bits);
        s.bits += 8;
    }
}

inline void Exhaust(BitState& s) {
    s.buf = 0;
    s.bits = 0;
    s.idx = s.len;
}

inline void Consume(BitState& s, int n) {
    s.buf <<= n;
    s.bits -= n;
}

// Decodes one Huffman symbol; -1 on failure. The caller has refilled.
inline int DecodeSymbol(BitState& s, const HuffDecodeTable& t) {
    const uint32_t e = t.fast[s.buf >> (64 - kFastBits)];
    if (e != 0) {
        const int l = static_cast<int>(e >> 8);
        if (l > s.bits) {
            Exhaust(s);
            return -1;
        }
        Consume(s, l);
        return static_cast<int>(e & 0xFF);
    }
    for (int l = kFastBits + 1; l <= t.limit; ++l) {
        const int32_t code = static_cast<int32_t>(s.buf >> (64 - l));
        if (code <= t.maxcode[l]) {
            if (l > s.bits) break;
            Consume(s, l);
            return t.values[t.valptr[l] + code - t.mincode[l]];
        }
    }
    // No code within the limit: the serial reader took `limit` bits, or ran out first.
    if (t.limit > s.bits) {
        Exhaust(s);
    } else {
        Consume(s, t.limit);
    }
    return -1;
}

// Reads n (1..16) bits and applies EXTEND. Returns false on exhaustion.
inline bool ReceiveExtend(BitState& s, int n, int32_t& out) {
    if (n > s.bits) {
        Exhaust(s);
        return false;
    }
    const uint32_t v = static_cast<uint32_t>(s.buf >> (64 - n));
    Consume(s, n);
    // EXTEND without a branch: a value whose top bit is clear stands for v - (2^n - 1).
    const uint32_t negative = (v >> (n - 1)) ^ 1u;
    out = static_cast<int32_t>(v - (negative << n) + negative);
    return true;
}

// The decode order into the transposed block store.
struct ScanOrder {
    uint8_t pos[64];
    ScanOrder() {
        for (int k = 0; k < 64; ++k) pos[k] = static_cast<uint8_t>(TransposedIndex(kZigZag[k]));
    }
};
const ScanOrder kScan;

// Scales a coefficient by its quantisation value times the transform's prescale, with the
// pixel stage's 32-bit wrapping: done here, once per coefficient stored, it spares the pixel
// stage a multiply of all 64.
inline int32_t Dequantised(int32_t v, const int32_t* qp, int at) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(qp[at]));
}

// Decodes one block into blk (zeroed by the caller), dequantised with qp. Returns false on
// failure; dcOnly tells whether any AC coefficient was stored.
inline bool DecodeBlock(BitState& s, const HuffDecodeTable& dc, const HuffDecodeTable& ac, const int32_t* qp,
                        int32_t& pred, int32_t* blk, bool& dcOnly) {
    if (s.bits < 32) Refill(s);
    const int cat = DecodeSymbol(s, dc);
    if (cat < 0) return false;
    int32_t diff = 0;
    if (cat != 0 && !ReceiveExtend(s, cat, diff)) return false;
    pred = static_cast<int32_t>(static_cast<uint32_t>(pred) + static_cast<uint32_t>(diff));
    blk[0] = Dequantised(pred, qp, 0);
    dcOnly = true;
    for (int k = 1; k < 64;) {
        if (s.bits < 32) Refill(s);
        const uint32_t e = ac.acFast[s.buf >> (64 - kAcFastBits)];
        if (e != 0 && static_cast<int>(e & 31) <= s.bits) {
            if (e & (1u << 14)) {  // EOB
                Consume(s, static_cast<int>(e & 31));
                break;
            }
            k += static_cast<int>((e >> 10) & 15);
            if (k > 63) {  // the serial reader has taken the code, not the value bits
                Consume(s, static_cast<int>((e >> 5) & 31));
                return false;
            }
            Consume(s, static_cast<int>(e & 31));
            const int at = kScan.pos[k];
            blk[at] = Dequantised(static_cast<int32_t>(e) >> 16, qp, at);
            dcOnly = false;
            ++k;
            continue;
        }
        const int rs = DecodeSymbol(s, ac);
        if (rs < 0) return false;
        if (rs == 0x00) break;  // EOB
        if (rs == 0xF0) {       // sixteen zeros
            k += 16;
            if (k > 64) return false;
            continue;
        }
        k += rs >> 4;
        if (k > 63) return false;  // the run passes the last coefficient
        int32_t v;
        if (!ReceiveExtend(s, rs & 15, v)) return false;
        const int at = kScan.pos[k];
        blk[at] = Dequantised(v, qp, at);
        dcOnly = false;
        ++k;
    }
    return true;
}

}  // namespace

JpegDecoder* JpegDecoderCreate() {
    SharedHuffTables();
    auto* d = new (std::nothrow) JpegDecoder;
    if (!d) return nullptr;
    constexpr size_t kStore = (kMcuSamplesOffset + kMcuSamplesInts) * sizeof(int32_t);
    d->blocks = static_cast<int32_t*>(::operator new(kStore, std::align_val_t{32}, std::nothrow));
    if (!d->blocks) {
        delete d;
        return nullptr;
    }
    std::memset(d->blocks, 0, kStore);  // the coefficients are zero between MCUs
    d->scan = new (std::nothrow) uint8_t[kInitialScanCapacity];
    if (!d->scan) {
        JpegDecoderDestroy(d);
        return nullptr;
    }
    d->scanCapacity = kInitialScanCapacity;
    return d;
}

void JpegDecoderDestroy(JpegDecoder* decoder) {
    if (!decoder) return;
    delete[] decoder->scan;
    ::operator delete(decoder->blocks, std::align_val_t{32});
    delete decoder;
}

namespace {

// The decoder of JpegDecodeFrame, shared by its acquirers.
std::mutex g_sharedLock;
JpegDecoder* g_shared = nullptr;
int g_sharedUsers = 0;

}  // namespace

bool JpegDecoderAcquire() {
    std::lock_guard<std::mutex> lock(g_sharedLock);
    if (!g_shared) {
        g_shared = JpegDecoderCreate();
        if (!g_shared) return false;
    }
    if (g_sharedUsers == 0) JpegDecoderSelectKernel(JpegKernel::Auto);
    ++g_sharedUsers;
    return true;
}

void JpegDecoderRelease() {
    std::lock_guard<std::mutex> lock(g_sharedLock);
    if (g_sharedUsers == 0) return;
    if (--g_sharedUsers == 0) {
        // The tables read so far go with the block store: the next user starts afresh.
        JpegDecoderDestroy(g_shared);
        g_shared = nullptr;
    }
}

void JpegDecoderSetSleepHook(JpegSleepHook hook) { g_sleep = hook ? hook : DefaultSleep; }

bool JpegDecoderSelectKernel(JpegKernel kernel) {
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 = __builtin_cpu_supports("avx2");
    if (kernel == JpegKernel::Auto) kernel = avx2 ? JpegKernel::Avx2 : JpegKernel::Scalar;
    if (kernel == JpegKernel::Avx2) {
        if (!avx2) return false;
        g_kernel = McuToPixelsAvx2;
        return true;
    }
#else
    if (kernel == JpegKernel::Avx2) return false;
#endif
    g_kernel = McuToPixelsScalar;
    return true;
}

int32_t JpegDecodeFrame(const uint8_t* data, uint32_t length, uint8_t** rows,
                        uint32_t capacity, int32_t bottomUp, int32_t pauseMs) {
    return JpegDecodeFrameWith(g_shared, data, length, rows, capacity, bottomUp, pauseMs);
}

int32_t JpegDecodeFrameWith(JpegDecoder* decoder, const uint8_t* data, uint32_t length, uint8_t** rows,
                            uint32_t capacity, int32_t bottomUp, int32_t pauseMs,
                            const JpegRowsSink* sink) {
    if (decoder == nullptr || data == nullptr || rows == nullptr || rows[0] == nullptr) return -1;
    FrameInfo info;
    if (!ScanHeaders(*decoder, data, length, info)) return -1;
    const uint64_t bytes = uint64_t{info.width} * info.height * 3;
    if (bytes > capacity) return -1;

    const int width = static_cast<int>(info.width), height = static_cast<int>(info.height);
    const int mcuH = info.is420 ? 16 : 8;
    const int lumaBlocks = info.is420 ? 4 : 2;
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(width) * 3;
    uint8_t* const out = rows[0];
    // Top picture row and the step to the next row down.
    uint8_t* const top = bottomUp ? out + (height > 0 ? (height - 1) * rowBytes : 0) : out;
    const ptrdiff_t stride = bottomUp ? -rowBytes : rowBytes;

    // Room for the entropy-coded bytes (all the rest of the frame at most) and the padding.
    const uint64_t scanBytes = uint64_t{length} - info.scanStart + kScanPadding;
    if (scanBytes > decoder->scanCapacity) {
        auto* bigger = new (std::nothrow) uint8_t[scanBytes];
        if (!bigger) return -1;
        delete[] decoder->scan;
        decoder->scan = bigger;
        decoder->scanCapacity = scanBytes;
    }
    const uint32_t scanLength = Unstuff(data + info.scanStart, length - info.scanStart, decoder->scan);
    BitState s{0, 0, 0, scanLength, decoder->scan};
    int32_t pred[3] = {0, 0, 0};
    int32_t* const blocks = decoder->blocks;
    const McuKernel kernel = g_kernel.load(std::memory_order_relaxed);
    const HuffDecodeTable* const huff = SharedHuffTables().huff;
    bool paused = false;

    for (int y = 0; y < height; y += mcuH) {
        if (!paused && y >= height / 2) {
            paused = true;
            g_sleep.load(std::memory_order_relaxed)(pauseMs);
        }
        const int rowsHere = height - y < mcuH ? height - y : mcuH;
        for (int x = 0; x < width; x += 16) {
            uint32_t dcOnly = 0;
            bool ok = true;
            for (int b = 0; b < lumaBlocks + 2 && ok; ++b) {
                const int comp = b < lumaBlocks ? 0 : b - lumaBlocks + 1;
                const int t = comp == 0 ? 0 : 1;
                bool flat = false;
                ok = DecodeBlock(s, huff[t], huff[2 + t], decoder->qp[t], pred[comp], blocks + b * 64, flat);
                dcOnly |= static_cast<uint32_t>(flat) << b;
            }
            if (!ok) {
                // Abandon the MCU row (the next one goes on from here), and what this MCU stored.
                std::memset(blocks, 0, static_cast<size_t>(lumaBlocks + 2) * 64 * sizeof(int32_t));
                break;
            }
            const McuTarget target{top + y * stride + x * 3, stride,
                                   width - x < 16 ? width - x : 16, rowsHere};
            kernel(blocks, dcOnly, info.is420, target);
        }
        // A row that failed keeps what it had; either way nothing writes it again.
        if (sink && sink->rowsFinal) sink->rowsFinal(sink->context, width, height, y + rowsHere);
    }
    return 0;
}
