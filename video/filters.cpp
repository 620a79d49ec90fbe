/*
 * Picture filters that work in place on rows of 24-bit pixels, stored blue, green, red, with one
 * pointer per row. Most filters build 256-entry tables and run them through ApplyTables, while
 * smoothing convolves the rows directly. White balance carries its state from frame to frame in a
 * WhiteBalanceState: it estimates target gains, blends toward them over 33 calls, then estimates
 * again. Sharpening needs a FilterContext whose luminance plane FilterContextInit has sized for
 * the largest picture.
 */
#include "video/filters.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>

namespace {

constexpr int Clamp(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }
inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// round(weight / 1000 * v), halves up.
constexpr std::array<uint8_t, 256> LuminanceTable(int weight) {
    std::array<uint8_t, 256> t{};
    // Worked at v = 255: red (299 * 255 + 500) / 1000 = 76, green 150, blue 29.
    for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>((weight * v + 500) / 1000);
    return t;
}
constexpr auto kLumaRed = LuminanceTable(299);
constexpr auto kLumaGreen = LuminanceTable(587);
constexpr auto kLumaBlue = LuminanceTable(114);
// The tables rise with v, so the largest sum is at 255, 255, 255; a luminance of three table
// entries therefore always fits in a byte.
static_assert(kLumaRed[255] + kLumaGreen[255] + kLumaBlue[255] == 255);

// Applies one 256-entry table per colour to every pixel.
void ApplyTables(uint8_t** rows, int width, int height, const uint8_t* blue, const uint8_t* green,
                 const uint8_t* red) {
    // Each row holds width pixels of three bytes each, and every byte is replaced by its own
    // table's entry for the old value.
    for (int y = 0; y < height; ++y) {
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
        // Rows past the top or bottom repeat the edge row. Because band points into rows
        // themselves, the rows above r are already smoothed when row r is summed.
        for (int dy = 0; dy < N; ++dy) band[dy] = rows[Clamp(r + dy - kHalf, 0, height - 1)];
        uint8_t* out = rows[r];
        for (int x = 0; x < width; ++x) {
            // These are the byte offsets of the N source columns; past the left or right edge the
            // edge column is repeated.
            for (int dx = 0; dx < N; ++dx) columns[dx] = 3 * Clamp(x + dx - kHalf, 0, width - 1);
            for (int colour = 0; colour < 3; ++colour) {
                int sum = 0;
                for (int dy = 0; dy < N; ++dy)
                    for (int dx = 0; dx < N; ++dx)
                        sum += kernel[dy][dx] * band[dy][columns[dx] + colour];
                // A zero divisor leaves the raw sum for ClampByte to saturate. Each kernel's
                // divisor is the sum of its weights, so a flat area comes out unchanged.
                int v = divisor != 0 ? sum / divisor : sum;
                out[3 * x + colour] = ClampByte(v);
            }
        }
    }
}

// The divisors used with these are 9, 16 and 52; the 5 x 5 rows sum to 4, 12, 20, 12 and 4.
constexpr int kBox[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
constexpr int kWeighted3[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
constexpr int kWeighted5[5][5] = {
    {0, 1, 2, 1, 0}, {1, 3, 4, 3, 1}, {2, 4, 8, 4, 2}, {1, 3, 4, 3, 1}, {0, 1, 2, 1, 0}};

// ---- level stretch ----

struct LevelTables {
    uint8_t blue[256], green[256], red[256];
};
// These tables are shared by every caller in the process and filled once, by the first
// FilterLevelStretch.
LevelTables levelTables;
std::once_flag levelTablesBuilt;

void BuildLevelTable(uint8_t* t, int lower, int upper) {
    lower = Clamp(lower, 0, 255);
    // upper is never below lower, so an empty ramp leaves only the run of 0 and the run of 255.
    upper = Clamp(upper, lower, 255);
    for (int i = 0; i < lower; ++i) t[i] = 0;
    for (int i = upper; i < 256; ++i) t[i] = 255;
    // Example with lower 10 and upper 255: t[10 + i] = i * 256 / 245, so t[254] = 254, and t[255]
    // = 255 comes from the loop above.
    for (int i = 0; i < upper - lower; ++i) t[lower + i] = ClampByte(i * 256 / (upper - lower));
}

// ---- white balance ----

// Rule codes by row kr / 32 and column kb / 32 (gain ratios of green to red and blue).
constexpr uint8_t kWhiteBalanceRules[8][8] = {
    {0, 13, 10, 13, 3, 0, 0, 0}, {12, 7, 4, 7, 3, 10, 4, 4}, {6, 1, 1, 1, 6, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 6},    {1, 1, 1, 5, 1, 2, 5, 0},   {7, 11, 11, 12, 11, 0, 0, 0},
    {12, 12, 0, 0, 0, 0, 0, 0},  {0, 0, 0, 0, 0, 0, 0, 0}};

// ar and ab grow with the pixel's position inside its 32-wide cell (0..124), while cr and cb
// shrink with it (128..4). Code 0, or any code not listed, gives weight 0, so pixels in those
// cells are ignored.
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
    // Only every fourth row and every fourth column are sampled.
    for (int y = 0; y < height; y += 4) {
        const uint8_t* p = rows[y];
        for (int x = 0; x < width; x += 4) {
            uint32_t b = p[3 * x], g = p[3 * x + 1], r = p[3 * x + 2];
            // A zero blue or red would divide by zero in the ratios below.
            if (b == 0 || r == 0) continue;
            // Example: b 100, g 110, r 90 gives kb = 140 and kr = 156. That is cell [4][4], rule
            // 1, weight 128, so the pixel adds its full b, g and r to the sums.
            uint32_t kb = g * 128 / b, kr = g * 128 / r;
            // A ratio of 2 or more falls outside the table, and an exactly grey pixel (both ratios
            // 128) is skipped.
            if (kb >= 256 || kr >= 256 || (kb == 128 && kr == 128)) continue;
            uint32_t fr = kr % 32, fb = kb % 32;
            uint32_t w = RuleWeight(kWhiteBalanceRules[kr / 32][kb / 32], 4 * fr, 4 * fb,
                                    4 * (32 - fr), 4 * (32 - fb));
            sumB += (w * b) >> 7;
            sumG += (w * g) >> 7;
            sumR += (w * r) >> 7;
        }
    }
    int64_t gb = s->previousBlue, gr = s->previousRed;
    // When the weighted blue or red sum is below 128, the previous gains are kept.
    if ((sumB >> 7) != 0 && (sumR >> 7) != 0) {
        gb = sumG / (sumB >> 7);
        gr = sumG / (sumR >> 7);
    }
    // 128 is no change; scaled moves the gain that fraction of the way from 128. Example: gb 160
    // at strength 25 gives scaled 64 and a target of 128 + 16 = 144.
    s->targetBlue = static_cast<int32_t>((((gb - 128) * scaled) >> 7) + 128);
    s->targetRed = static_cast<int32_t>((((gr - 128) * scaled) >> 7) + 128);
    s->resample = 0;
}

}  // namespace

bool FilterContextInit(FilterContext* context, uint32_t maxPixels) {
    // Freeing first lets the context be set up again without leaking the old plane.
    FilterContextFree(context);
    context->whiteBalance = WhiteBalanceState{};
    context->luminance = new (std::nothrow) uint8_t[maxPixels];
    // On failure luminanceSize stays 0, so FilterSharpen then does nothing.
    if (!context->luminance) return false;
    context->luminanceSize = maxPixels;
    return true;
}

void FilterContextFree(FilterContext* context) {
    delete[] context->luminance;
    context->luminance = nullptr;
    context->luminanceSize = 0;
}

uint8_t FilterLuminance(uint8_t blue, uint8_t green, uint8_t red) {
    return static_cast<uint8_t>(kLumaRed[red] + kLumaGreen[green] + kLumaBlue[blue]);
}

void FilterSmooth(uint8_t** rows, int width, int height, int strength) {
    if (strength <= 0 || width <= 0 || height <= 0) return;
    // Strength 1..34 uses the box kernel, 35..69 the weighted 3 x 3 kernel, and 70 or more the 5 x
    // 5 kernel.
    switch (strength / 35) {
        case 0: Convolve(rows, width, height, kBox, 9); break;
        case 1: Convolve(rows, width, height, kWeighted3, 16); break;
        default: Convolve(rows, width, height, kWeighted5, 52); break;
    }
}

void FilterLevelStretch(uint8_t** rows, int width, int height, int lowerRed, int lowerGreen,
                        int lowerBlue) {
    // The tables are built only on the first call, and later calls ignore their lower bounds.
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
    // The first call with a strength estimates at once instead of waiting for the cycle.
    if (!s->started) s->started = s->resample = 1;
    // Strength 50 maps to 128, which is the full correction; strength 100 maps to 256.
    uint32_t scaled = static_cast<uint32_t>(strength) * 128 / 50;
    if (s->resample) EstimateGains(s, rows, width, height, scaled);

    // This is a linear blend over frames 0..32. Example: previous 128, target 160, frame 16 gives
    // 128 + (32 * 16 >> 5) = 144.
    int32_t gainB = s->previousBlue + (((s->targetBlue - s->previousBlue) * s->frame) >> 5);
    int32_t gainR = s->previousRed + (((s->targetRed - s->previousRed) * s->frame) >> 5);
    // After frame 32 the target becomes the new previous gain, and the next call samples again.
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
    // The smaller gain is lifted to 128 and green and the other gain are scaled by the same
    // factor, so the tables only brighten. Example: blue 64 and red 96 become blue 128, green 256
    // and red 192.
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
        // The output is i * gain / 128, capped at 255.
        tb[i] = static_cast<uint8_t>(std::min((i * gainB) >> 7, 255));
        tg[i] = static_cast<uint8_t>(std::min((i * gainG) >> 7, 255));
        tr[i] = static_cast<uint8_t>(std::min((i * gainR) >> 7, 255));
    }
    ApplyTables(rows, width, height, tb, tg, tr);
}

void FilterSharpen(FilterContext* context, uint8_t** rows, int width, int height, int strength) {
    strength = Clamp(strength, 0, 100);
    // Each neighbour is two pixels away, so at least five columns and five rows are needed.
    if (strength == 0 || width <= 4 || height <= 4) return;
    uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // Without a plane large enough for width x height, the picture is left as it is.
    if (!context->luminance || pixels > context->luminanceSize) return;

    // The plane's rows lie back to back: for an odd width the right neighbour of a row's last
    // handled pixel is the first value of the next row, which always exists here.
    uint8_t* plane = context->luminance;
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = rows[y];
        uint8_t* out = plane + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x, p += 3)
            out[x] = static_cast<uint8_t>(kLumaRed[p[2]] + kLumaGreen[p[1]] + kLumaBlue[p[0]]);
    }
    // Width 10 gives pairs 3, so columns 2..7 are handled. Width 9 also gives columns 2..7, whose
    // last right neighbour is at index 9.
    const int pairs = ((width - 5) >> 1) + 1;
    for (int y = 2; y <= height - 3; ++y) {
        const uint8_t* up = plane + static_cast<size_t>(y - 2) * width;
        const uint8_t* row = plane + static_cast<size_t>(y) * width;
        const uint8_t* down = plane + static_cast<size_t>(y + 2) * width;
        uint8_t* pixel = rows[y];
        // Neighbours are read from the luminance plane, which keeps the unsharpened values, so the
        // pixels changed earlier in this pass do not affect later ones.
        for (int column = 2; column < 2 + 2 * pairs; ++column) {
            int c = row[column], l = row[column - 2], r = row[column + 2];
            int u = up[column], d = down[column];
            int vertical = 2 * c - u - d, horizontal = 2 * c - l - r;
            // Each second difference is weighted by the slope across it. Example: l 80, c 120, r
            // 140 with u = d = c gives 20 * 60 * 100 >> 13 = 14, which is added to all three
            // colours.
            int delta = ((vertical * std::abs(u - d) + horizontal * std::abs(l - r)) * strength) >> 13;
            if (delta == 0) continue;
            uint8_t* p = pixel + 3 * column;
            p[0] = ClampByte(p[0] + delta);
            p[1] = ClampByte(p[1] + delta);
            p[2] = ClampByte(p[2] + delta);
        }
    }
}

void FilterSaturation(uint8_t** rows, int width, int height, int saturation) {
    saturation = Clamp(saturation, 0, 100);
    // Saturation 50 keeps each difference from green, 0 makes the pixel grey at its green value,
    // and 100 doubles the difference.
    if (saturation == 50) return;
    int scaled[511];  // index d + 255 for d = -255 .. 255
    // Example: saturation 75 with blue 100 and green 120 gives d = -20, which scales to -30, so
    // blue becomes 90.
    for (int d = -255; d <= 255; ++d) scaled[d + 255] = saturation * d / 50;
    for (int y = 0; y < height; ++y) {
        uint8_t* p = rows[y];
        for (int x = 0; x < width; ++x, p += 3) {
            int g = p[1];
            p[0] = ClampByte(g + scaled[p[0] - g + 255]);
            // Green itself is never changed.
            p[2] = ClampByte(g + scaled[p[2] - g + 255]);
        }
    }
}

void FilterBrightnessContrast(uint8_t** rows, int width, int height, int brightness, int contrast) {
    brightness = Clamp(brightness, 0, 100);
    contrast = Clamp(contrast, 0, 100);
    if (brightness == 50 && contrast == 50) return;
    // Contrast only half counts: 0, 50 and 100 give gains 127, 255 and 382, that is about 0.5, 1
    // and 1.5 times.
    const int gain = ((((contrast - 50) >> 1) + 50) * 255) / 50;
    uint8_t t[256];
    // The output is gain * (i + brightness - 50) / 255. Brightness 60 at contrast 50 gives i + 10;
    // contrast 100 at brightness 50 maps 100 to 149.
    for (int i = 0; i < 256; ++i) t[i] = ClampByte((gain * (brightness - 50) + i * gain) / 255);
    // One table for all three colours: walk the row as plain bytes.
    const int bytes = 3 * width;
    for (int y = 0; y < height; ++y) {
        uint8_t* p = rows[y];
        for (int i = 0; i < bytes; ++i) p[i] = t[p[i]];
    }
}
