/*
 * Applies the picture filters in place to rows of blue-green-red bytes. Level stretch and white
 * balance map each colour through 256-entry tables, and smoothing convolves in scan order so that
 * earlier results feed later sums. Sharpening, saturation and brightness-contrast share one band
 * pass: FilterBandBegin fills a FilterPointParams, and each FilterBandRowsFinal call works upwards
 * from the bottom, first filling the context's luminance plane for the newly final rows, then
 * deriving sharpening steps from the rows two above and two below and running the point kernel.
 * The row kernels come from an atomic pointer, chosen lazily by processor support or set by
 * FilterSelectKernel.
 */
#include "picture/filters.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "picture/filters_kernels.h"

namespace {

constexpr int Clamp(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }
inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// round(weight / 1000 * v), halves up.
constexpr std::array<uint8_t, 256> LuminanceTable(int weight) {
    std::array<uint8_t, 256> t{};
    // Adding 500 before dividing by 1000 rounds halves up: weight 299 at v = 255 gives (76245 +
    // 500) / 1000 = 76.
    for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>((weight * v + 500) / 1000);
    return t;
}
constexpr auto kLumaRed = LuminanceTable(299);
constexpr auto kLumaGreen = LuminanceTable(587);
constexpr auto kLumaBlue = LuminanceTable(114);
// Green and blue give 150 and 29 at 255, so white sums to exactly 255; each table rises with v, so
// no pixel's sum exceeds 255 and the uint8_t result of FilterLuminance cannot wrap.
static_assert(kLumaRed[255] + kLumaGreen[255] + kLumaBlue[255] == 255);

// Applies one 256-entry table per colour to every pixel.
void ApplyTables(uint8_t** rows, int width, int height, const uint8_t* blue, const uint8_t* green,
                 const uint8_t* red) {
    for (int y = 0; y < height; ++y) {
        // Rows are tightly packed three-byte pixels; each byte is replaced by its own colour's
        // entry, so every table needs all 256 entries.
        uint8_t* p = rows[y];
        for (int x = 0; x < width; ++x, p += 3) {
            p[0] = blue[p[0]];
            p[1] = green[p[1]];
            p[2] = red[p[2]];
        }
    }
}

// ---- smoothing ----

// Convolution with an N x N kernel, in place and in scan order, so that the pixels already
// visited feed their smoothed values into the later sums, as the camera's viewers always did.
template <int N>
void Convolve(uint8_t** rows, int width, int height, const int (&kernel)[N][N], int divisor) {
    constexpr int kHalf = N / 2;
    const uint8_t* band[N];
    int columns[N];
    for (int r = 0; r < height; ++r) {
        // Rows outside the picture are clamped to the nearest edge row: for N = 3 and r = 0 the
        // band is rows 0, 0, 1. The band points at live rows, so rows above r already hold
        // smoothed bytes.
        for (int dy = 0; dy < N; ++dy) band[dy] = rows[Clamp(r + dy - kHalf, 0, height - 1)];
        uint8_t* out = rows[r];
        for (int x = 0; x < width; ++x) {
            // Byte offsets of the N source columns, clamped at the edges like the rows; the
            // columns left of x in row r were already overwritten.
            for (int dx = 0; dx < N; ++dx) columns[dx] = 3 * Clamp(x + dx - kHalf, 0, width - 1);
            for (int colour = 0; colour < 3; ++colour) {
                int sum = 0;
                for (int dy = 0; dy < N; ++dy)
                    for (int dx = 0; dx < N; ++dx)
                        sum += kernel[dy][dx] * band[dy][columns[dx] + colour];
                // Each divisor passed by FilterSmooth equals its kernel's sum (9, 16, 52), so a
                // flat area of 100 stays 100.
                int v = divisor != 0 ? sum / divisor : sum;
                out[3 * x + colour] = ClampByte(v);
            }
        }
    }
}

constexpr int kBox[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
constexpr int kWeighted3[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
constexpr int kWeighted5[5][5] = {
    {0, 1, 2, 1, 0}, {1, 3, 4, 3, 1}, {2, 4, 8, 4, 2}, {1, 3, 4, 3, 1}, {0, 1, 2, 1, 0}};

// ---- level stretch ----

struct LevelTables {
    uint8_t blue[256], green[256], red[256];
};
LevelTables levelTables;
std::once_flag levelTablesBuilt;

void BuildLevelTable(uint8_t* t, int lower, int upper) {
    lower = Clamp(lower, 0, 255);
    // upper is raised to at least lower, so an empty range leaves the middle loop with no
    // iterations instead of a division by zero.
    upper = Clamp(upper, lower, 255);
    for (int i = 0; i < lower; ++i) t[i] = 0;
    for (int i = upper; i < 256; ++i) t[i] = 255;
    // Values in [lower, upper) spread over 0..255: with lower 55 and upper 255, value 155 maps to
    // 100 * 256 / 200 = 128.
    for (int i = 0; i < upper - lower; ++i) t[lower + i] = ClampByte(i * 256 / (upper - lower));
}

// ---- white balance ----

// Rule codes by row kr / 32 and column kb / 32 (gain ratios of green to red and blue).
constexpr uint8_t kWhiteBalanceRules[8][8] = {
    {0, 13, 10, 13, 3, 0, 0, 0}, {12, 7, 4, 7, 3, 10, 4, 4}, {6, 1, 1, 1, 6, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 6},    {1, 1, 1, 5, 1, 2, 5, 0},   {7, 11, 11, 12, 11, 0, 0, 0},
    {12, 12, 0, 0, 0, 0, 0, 0},  {0, 0, 0, 0, 0, 0, 0, 0}};

// In EstimateGains ar and ab run 0..124 and cr and cb 4..128; code 1 is full weight 128, and code
// 0 gives weight 0, so that sample adds nothing.
uint32_t RuleWeight(int code, uint32_t ar, uint32_t ab, uint32_t cr, uint32_t cb) {
    switch (code) {
        case 1: return 128;
        case 2: return cb;
        case 3: return ab;
        case 4: return ar;
        case 5: return cr;
        case 6: return std::max(ar, ab);
        case 7: return std::max(cr, cb);
        case 8: return std::max(ar, cb);
        case 9: return std::max(cr, ab);
        case 10: return std::min(ar, ab);
        case 11: return std::min(cr, cb);
        case 12: return std::min(ar, cb);
        case 13: return std::min(cr, ab);
        default: return 0;
    }
}

// New target gains from every fourth pixel of every fourth row, weighted by how near grey
// the pixel's colour ratios are. Falls back to the previous gains when nothing was sampled.
void EstimateGains(WhiteBalanceState* s, uint8_t** rows, int width, int height, uint32_t scaled) {
    uint32_t sumB = 0, sumG = 0, sumR = 0;
    for (int y = 0; y < height; y += 4) {
        const uint8_t* p = rows[y];
        for (int x = 0; x < width; x += 4) {
            uint32_t b = p[3 * x], g = p[3 * x + 1], r = p[3 * x + 2];
            // A zero blue or red would divide by zero in the ratios below, so such pixels are
            // skipped.
            if (b == 0 || r == 0) continue;
            // Green-to-blue and green-to-red ratios with 128 meaning equal: b = 110, g = 100, r =
            // 100 gives kb = 116 and kr = 128.
            uint32_t kb = g * 128 / b, kr = g * 128 / r;
            // Ratios of 2 or more fall outside the 8 x 8 rule table, and a pixel that is exactly
            // grey already is skipped.
            if (kb >= 256 || kr >= 256 || (kb == 128 && kr == 128)) continue;
            uint32_t fr = kr % 32, fb = kb % 32;
            // For kb = 116 and kr = 128 the rule is row 4, column 3, code 5, and with fr = 0 the
            // weight is cr = 128.
            uint32_t w = RuleWeight(kWhiteBalanceRules[kr / 32][kb / 32], 4 * fr, 4 * fb,
                                    4 * (32 - fr), 4 * (32 - fb));
            // Weights are at most 128, so after the shift each sample adds at most its own byte
            // value.
            sumB += (w * b) >> 7;
            sumG += (w * g) >> 7;
            sumR += (w * r) >> 7;
        }
    }
    int64_t gb = s->previousBlue, gr = s->previousRed;
    // Without enough weighted blue or red the division would be by zero, so the previous gains are
    // kept.
    if ((sumB >> 7) != 0 && (sumR >> 7) != 0) {
        // Gains are green over blue and over red, 128-based: sumG 12800 and sumB 11000 give 12800
        // / 85 = 150.
        gb = sumG / (sumB >> 7);
        gr = sumG / (sumR >> 7);
    }
    // The estimate's distance from 1.0 is scaled by strength: gb 150 at scaled 64 gives ((22 * 64)
    // >> 7) + 128 = 139.
    s->targetBlue = static_cast<int32_t>((((gb - 128) * scaled) >> 7) + 128);
    s->targetRed = static_cast<int32_t>((((gr - 128) * scaled) >> 7) + 128);
    // Cleared so the estimate runs once per approach; the end of the approach sets it again.
    s->resample = 0;
}

// Extra bytes after each scratch row for the vector kernels.
constexpr size_t kSlack = 64;
// Step rows long enough for the widest picture a frame may carry.
constexpr uint32_t kMaxRowPixels = 4096;

const FilterKernels* AutoKernels() {
#if defined(__x86_64__) || defined(__i386__)
    if (kFilterKernelsAvx2 && __builtin_cpu_supports("avx2")) return kFilterKernelsAvx2;
#endif
    return &kFilterKernelsScalar;
}
std::atomic<const FilterKernels*> activeKernels{nullptr};

const FilterKernels* ActiveKernels() {
    const FilterKernels* k = activeKernels.load(std::memory_order_relaxed);
    if (!k) {
        k = AutoKernels();
        const FilterKernels* expected = nullptr;
        // If FilterSelectKernel stored a choice between the load and this exchange, the exchange
        // fails and the reload returns that choice.
        activeKernels.compare_exchange_strong(expected, k, std::memory_order_relaxed);
        k = activeKernels.load(std::memory_order_relaxed);
    }
    return k;
}

}  // namespace

bool FilterContextInit(FilterContext* context, uint32_t maxPixels) {
    // Freeing first lets Init run again with another size, and leaves the context without scratch,
    // so without sharpening, when the allocation fails.
    FilterContextFree(context);
    context->whiteBalance = WhiteBalanceState{};
    // The plane, then the two step rows; vector kernels read and write a little past ends.
    const size_t rowSize = std::min<uint32_t>(maxPixels, kMaxRowPixels);
    // For maxPixels 307200: rowSize is 4096 and the total 307200 + 64 + 2 * (4096 + 64) = 315584
    // bytes, all zeroed.
    const size_t total = static_cast<size_t>(maxPixels) + kSlack + 2 * (rowSize + kSlack);
    uint8_t* block = new (std::nothrow) uint8_t[total]();
    if (!block) return false;
    context->luminance = block;
    context->luminanceSize = maxPixels;
    context->positive = block + maxPixels + kSlack;
    context->negative = context->positive + rowSize + kSlack;
    context->rowSize = static_cast<uint32_t>(rowSize);
    return true;
}

void FilterContextFree(FilterContext* context) {
    // positive and negative point into the same block, so only the block's start is deleted.
    delete[] context->luminance;
    context->luminance = nullptr;
    context->luminanceSize = 0;
    context->positive = context->negative = nullptr;
    context->rowSize = 0;
}

uint8_t FilterLuminance(uint8_t blue, uint8_t green, uint8_t red) {
    return static_cast<uint8_t>(kLumaRed[red] + kLumaGreen[green] + kLumaBlue[blue]);
}

void FilterSmooth(uint8_t** rows, int width, int height, int strength) {
    if (strength <= 0 || width <= 0 || height <= 0) return;
    // Strength 1..34 picks the box, 35..69 the weighted 3x3 kernel, and anything from 70 up the
    // 5x5 one.
    switch (strength / 35) {
        case 0: Convolve(rows, width, height, kBox, 9); break;
        case 1: Convolve(rows, width, height, kWeighted3, 16); break;
        default: Convolve(rows, width, height, kWeighted5, 52); break;
    }
}

void FilterLevelStretch(uint8_t** rows, int width, int height, int lowerRed, int lowerGreen,
                        int lowerBlue) {
    // call_once also makes concurrent first calls build the tables once, the others waiting until
    // they are complete.
    std::call_once(levelTablesBuilt, [&] {
        BuildLevelTable(levelTables.red, lowerRed, 255);
        BuildLevelTable(levelTables.green, lowerGreen, 255);
        BuildLevelTable(levelTables.blue, lowerBlue, 255);
    });
    ApplyTables(rows, width, height, levelTables.blue, levelTables.green, levelTables.red);
}

void FilterWhiteBalance(WhiteBalanceState* s, uint8_t** rows, int width, int height, int strength) {
    strength = Clamp(strength, 0, 100);
    if (strength == 0) {
        *s = WhiteBalanceState{0, 0, 0, 128, 128, 128, 128};
        return;
    }
    if (!s->started) s->started = s->resample = 1;
    // Strength 50 gives 128 and applies the estimated gain in full; 100 gives 256, twice the
    // distance from 1.0, and 25 gives 64, half of it.
    uint32_t scaled = static_cast<uint32_t>(strength) * 128 / 50;
    if (s->resample) EstimateGains(s, rows, width, height, scaled);

    // A linear step from previous to target in 32nds: previous 128, target 160 at frame 16 gives
    // 144; frame 32 reaches the target.
    int32_t gainB = s->previousBlue + (((s->targetBlue - s->previousBlue) * s->frame) >> 5);
    int32_t gainR = s->previousRed + (((s->targetRed - s->previousRed) * s->frame) >> 5);
    // Frames 0 through 32 are used, 33 in all; then the target becomes the starting point and the
    // next frame estimates again.
    if (++s->frame > 32) {
        s->previousBlue = s->targetBlue;
        s->previousRed = s->targetRed;
        s->frame = 0;
        s->resample = 1;
    }
    // A strongly tinted picture can drive a gain to zero or below, which would divide by zero
    // and wrap the tables; no gain goes below 1/128.
    gainB = std::max(gainB, 1);
    gainR = std::max(gainR, 1);
    int32_t gainG = 128;
    // The lower of blue and red, when under 128, is lifted to 128 and green and the other colour
    // are scaled by the same factor: gainB 64 and gainR 192 become gainG 256, gainR 384, gainB
    // 128. Equal gains take neither branch.
    if (gainR > gainB && gainB < 128) {
        gainG = 16384 / gainB;
        gainR = (gainG * gainR) >> 7;
        gainB = 128;
    } else if (gainR < gainB && gainR < 128) {
        gainG = 16384 / gainR;
        gainB = (gainG * gainB) >> 7;
        gainR = 128;
    }
    uint8_t tb[256], tg[256], tr[256];
    for (int i = 0; i < 256; ++i) {
        // Gains above 128 would push entries past 255, so they are capped instead of wrapping.
        tb[i] = static_cast<uint8_t>(std::min((i * gainB) >> 7, 255));
        tg[i] = static_cast<uint8_t>(std::min((i * gainG) >> 7, 255));
        tr[i] = static_cast<uint8_t>(std::min((i * gainR) >> 7, 255));
    }
    ApplyTables(rows, width, height, tb, tg, tr);
}

void FilterSharpen(FilterContext* context, uint8_t** rows, int width, int height, int strength) {
    FilterSharpenSaturationBrightnessContrast(context, rows, width, height, strength, 50, 50, 50);
}

void FilterSaturation(uint8_t** rows, int width, int height, int saturation) {
    FilterSharpenSaturationBrightnessContrast(nullptr, rows, width, height, 0, saturation, 50, 50);
}

void FilterBrightnessContrast(uint8_t** rows, int width, int height, int brightness, int contrast) {
    FilterSharpenSaturationBrightnessContrast(nullptr, rows, width, height, 0, 50, brightness, contrast);
}

void FilterSharpenSaturationBrightnessContrast(FilterContext* context, uint8_t** rows, int width, int height,
                                               int sharpness, int saturation, int brightness, int contrast) {
    FilterBandPass pass;
    FilterBandBegin(&pass, context, rows, width, height, sharpness, saturation, brightness, contrast);
    FilterBandFinish(&pass);
}

void FilterBandBegin(FilterBandPass* pass, FilterContext* context, uint8_t** rows, int width, int height,
                     int sharpness, int saturation, int brightness, int contrast) {
    pass->active = false;
    // An inactive pass makes every later RowsFinal call return at once.
    if (!rows || width <= 0 || height <= 0) return;
    sharpness = Clamp(sharpness, 0, 100);
    saturation = Clamp(saturation, 0, 100);
    brightness = Clamp(brightness, 0, 100);
    contrast = Clamp(contrast, 0, 100);

    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // Sharpening needs a scratch plane that holds the whole picture and step rows at least as wide
    // as a picture row.
    const bool sharpen = sharpness != 0 && width > 4 && height > 4 && context && context->luminance &&
                         pixels <= context->luminanceSize && static_cast<uint32_t>(width) <= context->rowSize;
    FilterPointParams& p = pass->params;
    p.sharpen = sharpen;
    p.saturate = saturation != 50;
    p.adjust = brightness != 50 || contrast != 50;
    // With every setting neutral the pass stays inactive and the picture is untouched.
    if (!p.sharpen && !p.saturate && !p.adjust) return;
    p.saturation = saturation;
    // Indexed by a colour's difference from green, -255..255 at d + 255: saturation 100 doubles
    // the difference, and 0 makes blue and red equal green.
    for (int d = -255; d <= 255; ++d) p.scaled[d + 255] = static_cast<int16_t>(saturation * d / 50);
    // Contrast moves the gain only half as far: contrast 50 gives 255 (1.0), 100 gives 382, and 0
    // gives 127.
    p.gain = ((((contrast - 50) >> 1) + 50) * 255) / 50;
    p.offset = brightness - 50;
    p.cap = (255 * 255 + p.gain - 1) / p.gain;
    // Brightness 50 with contrast 50 is the identity; brightness 60 gives i + 10. The brightness
    // offset is scaled by the same gain.
    for (int i = 0; i < 256; ++i) p.level[i] = ClampByte((p.gain * (brightness - 50) + i * p.gain) / 255);

    pass->context = context;
    pass->rows = rows;
    pass->width = width;
    pass->height = height;
    pass->active = true;
    pass->sharpen = sharpen;
    pass->sharpness = sharpness;
    // Columns 2 .. last get a step, in pairs; the first two and the last one or two keep theirs.
    pass->to = 2 + 2 * (((width - 5) >> 1) + 1);
    // Both counters start at height, meaning nothing is taken or changed yet; they only move down.
    pass->taken = pass->done = height;
}

void FilterBandRowsFinal(FilterBandPass* pass, int from) {
    if (!pass->active) return;
    const int width = pass->width, height = pass->height;
    from = Clamp(from, 0, height);
    const FilterKernels& k = *ActiveKernels();
    FilterPointParams& p = pass->params;
    uint8_t* const plane = pass->sharpen ? pass->context->luminance : nullptr;
    // The steps come from the luminance of the picture before sharpening: a row's luminance
    // is taken as soon as the row is final, before the row itself is changed. A vector kernel
    // writes a little past its row, into the row after it, which was taken already: those
    // bytes are kept aside and put back.
    if (pass->sharpen) {
        // Only rows below taken are new work, so announcing the same from again, or a larger one,
        // does nothing.
        for (; pass->taken > from; --pass->taken) {
            const int y = pass->taken - 1;
            uint8_t* out = plane + static_cast<size_t>(y) * width;
            uint8_t kept[8];
            const bool keep = y + 1 < height;
            if (keep) std::memcpy(kept, out + width, sizeof kept);
            k.luminance(pass->rows[y], width, out);
            if (keep) std::memcpy(out + width, kept, sizeof kept);
        }
    }
    // A sharpened row needs the luminance of the rows two above and two below it.
    const int limit = pass->sharpen && from > 0 ? from + 2 : from;
    for (; pass->done > limit; --pass->done) {
        const int y = pass->done - 1;
        // The top two and bottom two rows lack a row two away on one side, so they get only
        // saturation and brightness-contrast.
        p.sharpen = pass->sharpen && y >= 2 && y <= height - 3;
        if (p.sharpen) {
            uint8_t* pos = pass->context->positive;
            uint8_t* neg = pass->context->negative;
            pos[0] = pos[1] = neg[0] = neg[1] = 0;
            // Columns outside [2, to) get a zero step, so sharpening leaves them alone.
            for (int x = pass->to; x < width; ++x) pos[x] = neg[x] = 0;
            const uint8_t* row = plane + static_cast<size_t>(y) * width;
            k.sharpenSteps(row - 2 * static_cast<size_t>(width), row, row + 2 * static_cast<size_t>(width), 2,
                           pass->to, pass->sharpness, pos, neg);
            k.point(pass->rows[y], width, pos, neg, p);
        } else if (p.saturate || p.adjust) {
            k.point(pass->rows[y], width, nullptr, nullptr, p);
        }
    }
}

bool FilterSelectKernel(FilterKernel kernel) {
    const FilterKernels* chosen = &kFilterKernelsScalar;
    bool avx2 = false;
#if defined(__x86_64__) || defined(__i386__)
    avx2 = kFilterKernelsAvx2 != nullptr && __builtin_cpu_supports("avx2");
#endif
    if (kernel == FilterKernel::Auto && avx2) chosen = kFilterKernelsAvx2;
    // Avx2 without support returns before the store and keeps the current choice; Scalar always
    // picks the scalar table.
    if (kernel == FilterKernel::Avx2) {
        if (!avx2) return false;
        chosen = kFilterKernelsAvx2;
    }
    activeKernels.store(chosen, std::memory_order_relaxed);
    return true;
}

// ---- portable row kernels ----

void FilterLuminanceScalar(const uint8_t* bgr, int from, int width, uint8_t* out) {
    // Handles columns [from, width); the whole-row wrapper below passes 0.
    const uint8_t* p = bgr + 3 * static_cast<size_t>(from);
    for (int x = from; x < width; ++x, p += 3)
        out[x] = static_cast<uint8_t>(kLumaRed[p[2]] + kLumaGreen[p[1]] + kLumaBlue[p[0]]);
}

void FilterSharpenStepsScalar(const uint8_t* up, const uint8_t* row, const uint8_t* down, int from, int to,
                              int strength, uint8_t* pos, uint8_t* neg) {
    for (int c = from; c < to; ++c) {
        const int centre = row[c], l = row[c - 2], r = row[c + 2], u = up[c], d = down[c];
        const int vertical = 2 * centre - u - d, horizontal = 2 * centre - l - r;
        // A Laplacian weighted by how much the opposite neighbours differ, so a symmetric peak
        // gets no step: centre 120, left 80, right 140, up and down 120, strength 100 gives (20 *
        // 60 * 100) >> 13 = 14.
        const int step = ((vertical * std::abs(u - d) + horizontal * std::abs(l - r)) * strength) >> 13;
        pos[c] = static_cast<uint8_t>(step > 0 ? std::min(step, 255) : 0);
        neg[c] = static_cast<uint8_t>(step < 0 ? std::min(-step, 255) : 0);
    }
}

void FilterPointScalar(uint8_t* bgr, int from, int width, const uint8_t* pos, const uint8_t* neg,
                       const FilterPointParams& p) {
    uint8_t* q = bgr + 3 * static_cast<size_t>(from);
    for (int x = from; x < width; ++x, q += 3) {
        int b = q[0], g = q[1], r = q[2];
        if (p.sharpen) {
            // The same step goes to all three colours, so sharpening changes brightness but not
            // the colour balance.
            const int step = pos[x] - neg[x];
            b = ClampByte(b + step);
            g = ClampByte(g + step);
            r = ClampByte(r + step);
        }
        if (p.saturate) {
            // Green stays; blue and red move relative to it through the table, whose index b - g +
            // 255 lies in 0..510.
            b = ClampByte(g + p.scaled[b - g + 255]);
            r = ClampByte(g + p.scaled[r - g + 255]);
        }
        if (p.adjust) {
            b = p.level[b];
            g = p.level[g];
            r = p.level[r];
        }
        q[0] = static_cast<uint8_t>(b);
        q[1] = static_cast<uint8_t>(g);
        q[2] = static_cast<uint8_t>(r);
    }
}

namespace {
void LuminanceRow(const uint8_t* bgr, int width, uint8_t* out) { FilterLuminanceScalar(bgr, 0, width, out); }
void PointRow(uint8_t* bgr, int width, const uint8_t* pos, const uint8_t* neg, const FilterPointParams& p) {
    FilterPointScalar(bgr, 0, width, pos, neg, p);
}
}  // namespace

// The scalar table; its luminance and point wrappers always start at column 0 of the row.
const FilterKernels kFilterKernelsScalar = {LuminanceRow, FilterSharpenStepsScalar, PointRow};
