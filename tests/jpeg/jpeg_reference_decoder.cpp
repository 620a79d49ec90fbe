// A bit-serial decoder written straight from the described arithmetic: one bit at a time,
// plain 32-bit wrapping arithmetic, the described block store with companion blocks.
#include "jpeg_reference_decoder.h"

#include <cstring>

#include "jpeg/jpeg_tables.h"

namespace {

// For each code length l: the first code (mincode), the last code (maxcode, -1 when there are
// none), and the index of its first value (valptr). limit is the longest length tried.
struct SerialTable {
    int32_t maxcode[17], mincode[17], valptr[17];
    const uint8_t* values;
    int limit;
};

// Assigns codes canonically: each length's codes are consecutive, then the next code is shifted
// left. With counts 0, 1, 5: length 2 has code 0, and length 3 starts at (0+1)<<1 = 2 and runs to
// 6.
SerialTable MakeSerial(const HuffmanTableDef& def, int limit) {
    SerialTable t{};
    t.values = def.values;
    t.limit = limit;
    int32_t code = 0, k = 0;
    for (int l = 1; l <= 16; ++l) {
        // -1 makes lengths without codes never match, since code is never negative.
        t.maxcode[l] = -1;
        if (def.bits[l - 1]) {
            t.valptr[l] = k;
            t.mincode[l] = code;
            code += def.bits[l - 1];
            k += def.bits[l - 1];
            t.maxcode[l] = code - 1;
        }
        code <<= 1;
    }
    return t;
}

// Reads bits most significant first from data[pos..end). taken starts at 8, so the first Bit()
// loads a byte.
struct SerialReader {
    const uint8_t* data;
    uint32_t pos, end;
    uint32_t cur = 0;
    int taken = 8;
    // Returns 0/1, or -1 when no byte is left.
    int Bit() {
        if (taken == 8) {
            if (pos >= end) return -1;
            cur = data[pos++];
            // The byte after 0xFF is skipped as the stuffed zero.
            if (cur == 0xFF) ++pos;
            taken = 0;
        }
        return static_cast<int>((cur >> (7 - taken++)) & 1);
    }
    // Grows the code one bit at a time. The first length where code <= maxcode[l] selects
    // values[valptr + code - mincode]. Running past limit bits or out of data gives -1.
    int Decode(const SerialTable& t) {
        int32_t code = 0;
        for (int l = 1; l <= t.limit; ++l) {
            const int b = Bit();
            if (b < 0) return -1;
            code = (code << 1) | b;
            if (code <= t.maxcode[l]) return t.values[t.valptr[l] + code - t.mincode[l]];
        }
        return -1;
    }
    bool Receive(int s, int32_t& v) {
        uint32_t r = 0;
        for (int i = 0; i < s; ++i) {
            const int b = Bit();
            if (b < 0) return false;
            r = (r << 1) | static_cast<uint32_t>(b);
        }
        // Values below 2^(s-1) are negative: r - (2^s - 1). For s=3, r=010 gives 2-7 = -5.
        v = static_cast<int32_t>(r < (1u << (s - 1)) ? r - ((1u << s) - 1) : r);
        return true;
    }
};

// Shifts the bit pattern as signed, so negative values keep their sign amid unsigned wrapping
// arithmetic.
inline uint32_t Sar(uint32_t v, int n) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> n); }

const uint32_t kP[64] = {
    32,  23, 24, 27, 32,  40,  59,  115, 23,  16, 17, 19, 23,  29,  42,  83,
    24,  17, 18, 20, 24,  31,  45,  88,  27,  19, 20, 23, 27,  34,  50,  98,
    32,  23, 24, 27, 32,  40,  59,  115, 40,  29, 31, 34, 40,  51,  75,  147,
    59,  42, 45, 50, 59,  75,  109, 214, 115, 83, 88, 98, 115, 147, 214, 420};

// One 8-point integer pass. Products with the constants are shifted right by 9, and every sum
// wraps in 32 bits.
void Pass(const uint32_t x[8], uint32_t y[8]) {
    const uint32_t K1 = 668, K2 = 276, K3 = 194, K4 = 362;
    uint32_t a = Sar(K3 * ((x[1] - x[7]) + (x[5] - x[3])), 9);
    uint32_t b = Sar(K4 * ((x[1] + x[7]) - (x[3] + x[5])), 9);
    uint32_t t6 = a + Sar(K2 * (x[5] - x[3]), 9);
    uint32_t t4 = Sar(K1 * (x[1] - x[7]), 9) - a;
    uint32_t t3 = Sar(K4 * (x[2] - x[6]), 9);
    uint32_t t7 = x[2] + x[6] + t3;
    uint32_t e0 = x[0] + x[4] + t7, e1 = (x[0] - x[4]) + t3, e2 = (x[0] - x[4]) - t3,
             e3 = (x[0] + x[4]) - t7;
    uint32_t o0 = x[1] + x[3] + x[5] + x[7] + t4, o1 = t4 + b, o2 = t6 + b;
    y[0] = e0 + o0; y[1] = e1 + o1; y[2] = e2 + o2; y[3] = e3 + t6;
    y[4] = e3 - t6; y[5] = e2 - o2; y[6] = e1 - o1; y[7] = e0 - o0;
}

// Natural-order coefficients in, samples out (natural order).
void Idct(const int32_t coef[64], const int32_t q[64], uint32_t out[64]) {
    uint32_t tmp[64];
    for (int r = 0; r < 8; ++r) {
        uint32_t x[8];
        for (int i = 0; i < 8; ++i) {
            uint32_t c = static_cast<uint32_t>(coef[r * 8 + i]);
            if (c != 0) c *= static_cast<uint32_t>(q[r * 8 + i]);  // dequantise
            x[i] = c * kP[r * 8 + i];
        }
        Pass(x, tmp + r * 8);
    }
    for (int c = 0; c < 8; ++c) {
        uint32_t x[8], y[8];
        for (int i = 0; i < 8; ++i) x[i] = tmp[i * 8 + c];
        Pass(x, y);
        // Adds 32768 to every sample. After Clamp's 256x scaling and >>16, this adds 128 to
        // luminance: 256*32768 >> 16 = 128.
        for (int k = 0; k < 8; ++k) out[k * 8 + c] = y[k] + 32768u;
    }
}

// Takes the signed upper 16 bits and saturates them to 0..255.
uint8_t Clamp(uint32_t v) {
    int32_t s = static_cast<int32_t>(v) >> 16;
    return static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

}  // namespace

// Reads DQT, SOF0 and SOS headers, ignores DHT, and decodes with the built-in tables. It accepts
// luminance sampling 0x21 (4:2:2) or 0x22 (4:2:0) with chrominance 0x11, writes BGR, and returns
// -1 on a bad header or too little room.
int32_t ReferenceDecoder::Decode(const uint8_t* data, uint32_t length, uint8_t* out,
                                 uint32_t capacity, bool bottomUp, int* wOut, int* hOut) {
    // Header scan.
    if (length < 4) return -1;
    uint32_t pos = 0, width = 0, height = 0, scan = 0;
    int mode = 0;  // 0 none, 0x21, 0x22
    for (;;) {
        while (pos <= length - 4 && data[pos] != 0xFF) ++pos;
        if (pos > length - 4) return -1;
        const uint8_t m = data[pos + 1];
        // Fill bytes (FF FF) are skipped one at a time; SOI has no length.
        if (m == 0xFF) { ++pos; continue; }
        if (m == 0xD8) { pos += 2; continue; }
        const uint32_t L = (uint32_t{data[pos + 2]} << 8) | data[pos + 3];
        if (L < 2 || uint64_t{pos} + 2 + L > length) return -1;
        const uint8_t* s = data + pos;
        if (m == 0xDB) {
            // Length 67 holds one table (2+1+64), with its id at s[4]. Length 132 holds two, and
            // the second's id byte at s[69] is not read. Both are stored in natural order.
            if (L == 67) {
                if (s[4] > 1) return -1;
                for (int k = 0; k < 64; ++k) quant[s[4]][kZigZag[k]] = s[5 + k];
            } else if (L == 132) {
                for (int k = 0; k < 64; ++k) quant[0][kZigZag[k]] = s[5 + k];
                for (int k = 0; k < 64; ++k) quant[1][kZigZag[k]] = s[70 + k];
            } else {
                return -1;
            }
        } else if (m == 0xC0) {
            // s[11], s[14] and s[17] are the three components' sampling bytes.
            if (L < 17 || (s[11] != 0x21 && s[11] != 0x22) || s[14] != 0x11 || s[17] != 0x11)
                return -1;
            height = (uint32_t{s[5]} << 8) | s[6];
            width = (uint32_t{s[7]} << 8) | s[8];
            mode = s[11];
        } else if (m == 0xDA) {
            if (mode == 0) return -1;
            // Entropy data begins right after the SOS segment; its table selectors are not read.
            scan = pos + 2 + L;
            break;
        }
        pos += 2 + L;
    }
    // The product is formed in 64 bits so large sizes cannot wrap.
    if (uint64_t{width} * height * 3 > capacity) return -1;
    if (wOut) *wOut = static_cast<int>(width);
    if (hOut) *hOut = static_cast<int>(height);

    // Built once. The DC tables stop after 9 and 11 bits, the AC tables after 16.
    static const SerialTable tables[4] = {
        MakeSerial(kAnnexKTables[0], 9), MakeSerial(kAnnexKTables[1], 11),
        MakeSerial(kAnnexKTables[2], 16), MakeSerial(kAnnexKTables[3], 16)};
    SerialReader rd{data, scan, length};
    int32_t pred[3] = {0, 0, 0};
    const bool is420 = mode == 0x22;
    // A 4:2:0 MCU is 16x16 with four Y blocks; a 4:2:2 MCU is 16x8 with two.
    const int mcuH = is420 ? 16 : 8, nY = is420 ? 4 : 2;
    // Block store: Y0..Y3, then Cb with its 3 companions, Cr with its 3 companions.
    int32_t coef[6][64];
    uint32_t Y[4][64], C[2][4][64];
    for (uint32_t y = 0; y < height; y += mcuH) {
        for (uint32_t x = 0; x < width; x += 16) {
            bool ok = true;
            for (int b = 0; b < nY + 2 && ok; ++b) {
                // Blocks before nY are luminance, then Cb (comp 1) and Cr (comp 2). In 4:2:2, b=2
                // is Cb and b=3 is Cr.
                const int comp = b < nY ? 0 : b - nY + 1, t = comp ? 1 : 0;
                std::memset(coef[b], 0, sizeof coef[b]);
                const int cat = rd.Decode(tables[t]);
                int32_t diff = 0;
                if (cat < 0 || (cat > 0 && !rd.Receive(cat, diff))) { ok = false; break; }
                // The predictor is summed as unsigned so it wraps rather than overflows.
                pred[comp] = static_cast<int32_t>(static_cast<uint32_t>(pred[comp]) + static_cast<uint32_t>(diff));
                coef[b][0] = pred[comp];
                for (int k = 1; k < 64;) {
                    const int rs = rd.Decode(tables[2 + t]);
                    if (rs < 0) { ok = false; break; }
                    if (rs == 0) break;
                    if (rs == 0xF0) {
                        k += 16;
                        // k may reach exactly 64, which ends the block.
                        if (k > 64) { ok = false; break; }
                        continue;
                    }
                    k += rs >> 4;
                    // A run that lands past position 63 is invalid.
                    if (k > 63) { ok = false; break; }
                    int32_t v;
                    if (!rd.Receive(rs & 15, v)) { ok = false; break; }
                    coef[b][kZigZag[k]] = v;
                    ++k;
                }
            }
            if (!ok) break;
            for (int b = 0; b < nY; ++b) Idct(coef[b], quant[0], Y[b]);
            for (int c = 0; c < 2; ++c) {
                uint32_t (&blk)[4][64] = C[c];
                Idct(coef[nY + c], quant[1], blk[0]);
                // The right companion takes source columns 4 to 7, each twice. The left block is
                // then widened in place from right to left, so column i/2 is read before it is
                // overwritten. Subtracting 32768 drops Idct's offset, so chroma is centred on
                // zero.
                for (int r = 0; r < 8; ++r) {  // horizontal replication into left/right
                    for (int i = 0; i < 8; ++i) blk[1][r * 8 + i] = blk[0][r * 8 + 4 + i / 2] - 32768u;
                    for (int i = 7; i >= 0; --i) blk[0][r * 8 + i] = blk[0][r * 8 + i / 2] - 32768u;
                }
                // Lower halves come first because the upper expansion overwrites source rows 4 to
                // 7. Bottom-up order keeps each in-place copy reading rows not yet replaced.
                if (is420) {  // vertical: lower halves first, bottom row upwards
                    for (int side = 0; side < 2; ++side) {
                        for (int r = 7; r >= 0; --r)
                            std::memcpy(&blk[2 + side][r * 8], &blk[side][(4 + r / 2) * 8], 32);
                        for (int r = 7; r >= 0; --r)
                            std::memcpy(&blk[side][r * 8], &blk[side][(r / 2) * 8], 32);
                    }
                }
            }
            // Y0 (x,y) with companion 0, Y1 (x+8,y) with 1, Y2 (x,y+8) with 2, Y3 with 3.
            for (int b = 0; b < nY; ++b) {
                // b=1 sits at x+8, b=2 at y+8, and b=3 at both.
                const uint32_t bx = x + (b & 1) * 8, by = y + (b >> 1) * 8;
                for (int r = 0; r < 8; ++r) {
                    for (int c = 0; c < 8; ++c) {
                        const uint32_t px = bx + c, py = by + r;
                        // Pixels in the padding beyond the picture are not written.
                        if (px >= width || py >= height) continue;
                        const uint32_t yy = Y[b][r * 8 + c], u = C[0][b][r * 8 + c], v = C[1][b][r * 8 + c];
                        const uint32_t row = bottomUp ? height - 1 - py : py;
                        uint8_t* o = out + (uint64_t{row} * width + px) * 3;
                        // o[0] takes Cb and o[2] takes Cr. The weights are applied to values Clamp
                        // shifts down by 16.
                        o[0] = Clamp(256u * yy + 453u * u);
                        o[1] = Clamp(256u * yy - 88u * u - 182u * v);
                        o[2] = Clamp(256u * yy + 358u * v);
                    }
                }
            }
        }
    }
    return 0;
}
