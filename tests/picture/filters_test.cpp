/*
 * Checks the picture filters on pictures held as arrays of row pointers into blue, green, red
 * bytes. The first tests pin worked values for each filter: brightness/contrast, saturation,
 * smoothing, level stretch, white balance, sharpening and luminance. The later tests restate
 * sharpen, saturation and brightness/contrast as plain loops in the reference namespace. They
 * require every selectable kernel, alone, chained and band by band, to give the same bytes, guard
 * bytes included. KernelScope switches the kernel for one test and puts the selection back to Auto
 * when it ends.
 */
#include "picture/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// A picture in the decoded layout: rows of width x 3 bytes (blue, green, red).
struct Picture {
    int width, height;
    std::vector<uint8_t> bytes;
    // Each entry points into bytes, so rows must be rebuilt whenever bytes is copied or
    // reallocated.
    std::vector<uint8_t*> rows;
    Picture(int w, int h, uint8_t blue = 0, uint8_t green = 0, uint8_t red = 0)
        : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3), rows(h) {
        // Row y starts y x width x 3 bytes in; for width 256, row 1 starts at byte 768.
        for (int y = 0; y < h; ++y) rows[y] = bytes.data() + static_cast<size_t>(y) * w * 3;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Set(x, y, blue, green, red);
    }
    // A member-wise copy would leave rows pointing into the other picture's bytes, so the filters
    // would change the source instead of the copy.
    Picture(const Picture& other) : width(other.width), height(other.height), bytes(other.bytes), rows(other.height) {
        for (int y = 0; y < height; ++y) rows[y] = bytes.data() + static_cast<size_t>(y) * width * 3;
    }
    uint8_t* At(int x, int y) { return rows[y] + 3 * x; }
    void Set(int x, int y, uint8_t b, uint8_t g, uint8_t r) {
        At(x, y)[0] = b;
        At(x, y)[1] = g;
        At(x, y)[2] = r;
    }
    void SetGrey(int x, int y, uint8_t v) { Set(x, y, v, v, v); }
};

// Every byte value 0..255 once per colour, so that a table filter shows its whole table.
Picture Ramp() {
    // Pixel x holds x in all three colours, so after a filter At(v, 0)[colour] reads that colour's
    // output for input v.
    Picture p(256, 1);
    for (int x = 0; x < 256; ++x) p.Set(x, 0, x, x, x);
    return p;
}

TEST(BrightnessContrast, WorkedValues) {
    // Each case gives the expected output as a function of the input byte, the same for every
    // colour.
    struct Case {
        int brightness, contrast;
        int (*expected)(int v);
    } cases[] = {
        {50, 50, [](int v) { return v; }},
        {60, 50, [](int v) { return std::min(v + 10, 255); }},
        {50, 0, [](int v) { return 127 * v / 255; }},
        {50, 100, [](int v) { return std::min(382 * v / 255, 255); }},
        {0, 50, [](int v) { return std::max(v - 50, 0); }},
        {-20, 50, [](int v) { return std::max(v - 50, 0); }},  // clamped to 0
        {160, 50, [](int v) { return std::min(v + 50, 255); }},  // clamped to 100
    };
    // A fresh ramp per case, since the filter works in place.
    for (const Case& c : cases) {
        Picture p = Ramp();
        FilterBrightnessContrast(p.rows.data(), p.width, p.height, c.brightness, c.contrast);
        for (int v = 0; v < 256; ++v)
            for (int colour = 0; colour < 3; ++colour)
                ASSERT_EQ(p.At(v, 0)[colour], c.expected(v))
                    << "brightness " << c.brightness << " contrast " << c.contrast << " v " << v;
    }
}

// Blue and red move away from green by saturation / 50 of their distance, with C++ division
// truncating toward zero: in the 75 case, -1.5 becomes -1, not -2.
TEST(Saturation, MovesBlueAndRedAroundGreen) {
    struct Case {
        int saturation;
        uint8_t b, g, r;
        uint8_t eb, eg, er;
    } cases[] = {
        {0, 10, 100, 250, 100, 100, 100},   // grey: blue and red take green
        {50, 10, 100, 250, 10, 100, 250},   // unchanged
        {100, 90, 100, 120, 80, 100, 140},  // distance doubled
        {100, 10, 100, 250, 0, 100, 255},   // clamped
        {75, 99, 100, 103, 99, 100, 104},   // (75 x 3) / 50 = 4, (75 x -1) / 50 = -1
        {-5, 10, 100, 250, 100, 100, 100},  // clamped to 0
    };
    for (const Case& c : cases) {
        // Every pixel starts alike, so every pixel must come out alike.
        Picture p(3, 2, c.b, c.g, c.r);
        FilterSaturation(p.rows.data(), p.width, p.height, c.saturation);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(p.At(x, y)[0], c.eb) << c.saturation;
                EXPECT_EQ(p.At(x, y)[1], c.eg) << c.saturation;
                EXPECT_EQ(p.At(x, y)[2], c.er) << c.saturation;
            }
    }
}

TEST(Smooth, StrengthChoosesKernel) {
    // A bright pixel at (1, 1) on black: the first pixel computed, (0, 0), sees it with the
    // kernel's weight at offset (+1, +1), and its edge reads are clamped to black pixels.
    struct Case {
        // From the cases: 1 to 34 selects the box, 35 to 69 the weighted 3 x 3 and 70 to 100 the 5
        // x 5, giving 28, 15 and 14 at (0, 0).
        int strength;
        int expected;
    } cases[] = {
        {1, 255 / 9}, {34, 255 / 9},              // 3 x 3 box
        {35, 255 / 16}, {69, 255 / 16},           // weighted 3 x 3
        {70, 3 * 255 / 52}, {100, 3 * 255 / 52},  // weighted 5 x 5
    };
    for (const Case& c : cases) {
        Picture p(8, 8);
        p.SetGrey(1, 1, 255);
        FilterSmooth(p.rows.data(), p.width, p.height, c.strength);
        EXPECT_EQ(p.At(0, 0)[0], c.expected) << c.strength;
        EXPECT_EQ(p.At(0, 0)[2], c.expected) << c.strength;
    }
}

TEST(Smooth, WorksInPlaceInScanOrder) {
    // (0, 1) reads the already smoothed (0, 0) = 28 twice (row -1 clamps to row 0) and the
    // bright pixel once: (28 + 28 + 255) / 9.
    Picture p(8, 8);
    p.SetGrey(1, 1, 255);
    // Strength 10 uses the box, so (0, 0) first becomes 255 / 9 = 28. A filter reading an
    // untouched copy would give 255 / 9 = 28 at (1, 0) as well, not 311 / 9 = 34.
    FilterSmooth(p.rows.data(), p.width, p.height, 10);
    EXPECT_EQ(p.At(1, 0)[1], (28 + 28 + 255) / 9);
}

TEST(Smooth, FlatPictureStaysFlatAndZeroDoesNothing) {
    for (int strength : {0, 20, 50, 90}) {
        Picture p(9, 7, 30, 140, 220);
        // Only at strength 0 is one blue byte made different, so that it shows the picture was
        // left alone; otherwise the picture is flat.
        p.Set(4, 3, strength == 0 ? 1 : 30, 140, 220);
        FilterSmooth(p.rows.data(), p.width, p.height, strength);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                if (strength == 0 && x == 4 && y == 3) {
                    EXPECT_EQ(p.At(x, y)[0], 1);
                    continue;
                }
                ASSERT_EQ(p.At(x, y)[0], 30) << strength;
                ASSERT_EQ(p.At(x, y)[1], 140) << strength;
                ASSERT_EQ(p.At(x, y)[2], 220) << strength;
            }
    }
}

TEST(LevelStretch, TablesFromFirstCallOnly) {
    Picture p = Ramp();
    // Red, green and blue take lower bounds 10, 2 and 14 in that order, as the checks below show.
    FilterLevelStretch(p.rows.data(), p.width, p.height, 10, 2, 14);
    // Values below the bound go to 0, the rest spread over 0..255: with bound 14, input 134 gives
    // 120 x 256 / 241 = 127.
    auto stretched = [](int v, int lower) { return v < lower ? 0 : std::min((v - lower) * 256 / (255 - lower), 255); };
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(p.At(v, 0)[0], stretched(v, 14)) << v;
        ASSERT_EQ(p.At(v, 0)[1], stretched(v, 2)) << v;
        ASSERT_EQ(p.At(v, 0)[2], v == 255 ? 255 : stretched(v, 10)) << v;
    }
    Picture again = Ramp();
    // Different bounds on a second call must still give the first call's bytes, since the tables
    // are built once.
    FilterLevelStretch(again.rows.data(), again.width, again.height, 50, 50, 50);
    EXPECT_EQ(again.bytes, p.bytes);
}

// A 16 x 16 picture whose 16 sampled pixels (every fourth of every fourth row) all give
// the blue gain 160 and the red gain 128.
Picture BlueishPicture() { return Picture(16, 16, 128, 160, 160); }

TEST(WhiteBalance, ReachesTargetOverThirtyThreeFrames) {
    // One state carries the gains from frame to frame.
    WhiteBalanceState state;
    for (int frame = 0; frame <= 40; ++frame) {
        Picture p = BlueishPicture();
        FilterWhiteBalance(&state, p.rows.data(), p.width, p.height, 50);
        // On frame 10 the blue gain is 138, so blue 128 becomes 128 x 138 >> 7 = 138; from frame
        // 32 on it stays 160.
        int gain = 128 + std::min(frame, 32);  // 128 + (32 x n) >> 5, then held by the new estimate
        EXPECT_EQ(p.At(5, 5)[0], 128 * gain >> 7) << frame;
        EXPECT_EQ(p.At(5, 5)[1], 160) << frame;  // green gain stays 128
        EXPECT_EQ(p.At(5, 5)[2], 160) << frame;
    }
    EXPECT_EQ(state.targetBlue, 160);
    EXPECT_EQ(state.targetRed, 128);
}

TEST(WhiteBalance, GreyPictureKeepsPreviousGainsAndZeroResets) {
    WhiteBalanceState state;
    for (int frame = 0; frame < 33; ++frame) {
        Picture p = BlueishPicture();
        FilterWhiteBalance(&state, p.rows.data(), p.width, p.height, 50);
    }
    // A grey picture yields no samples: the next estimate starts from the previous gains.
    Picture grey(16, 16, 100, 100, 100);
    FilterWhiteBalance(&state, grey.rows.data(), grey.width, grey.height, 50);
    EXPECT_EQ(state.targetBlue, 160);
    // The gain kept from the earlier frames still applies: 100 x 160 >> 7 = 125.
    EXPECT_EQ(grey.At(0, 0)[0], 100 * 160 >> 7);

    Picture untouched = BlueishPicture();
    // Strength 0 leaves the picture alone and puts the state back to its starting values.
    FilterWhiteBalance(&state, untouched.rows.data(), untouched.width, untouched.height, 0);
    EXPECT_EQ(untouched.bytes, BlueishPicture().bytes);
    EXPECT_EQ(state.previousBlue, 128);
    EXPECT_EQ(state.targetBlue, 128);
    EXPECT_EQ(state.frame, 0);
    EXPECT_EQ(state.started, 0);
}

TEST(WhiteBalance, StronglyTintedPictureNeverDarkensOrWraps) {
    // Near-black pixels with a strong blue cast drive the blue target to -128 at full
    // strength: on frame 16 the blue gain is exactly 0 while red is 160. The gains must
    // stay usable (no division by zero, no wrapped tables).
    Picture source(80, 80, 200, 1, 3);
    source.Set(4, 4, 128, 160, 160);
    WhiteBalanceState state;
    for (int frame = 0; frame < 70; ++frame) {
        // A fresh copy each frame, so only the state carries over; every output byte must be at
        // least its source byte.
        Picture p = source;
        FilterWhiteBalance(&state, p.rows.data(), p.width, p.height, 100);
        for (size_t i = 0; i < p.bytes.size(); ++i)
            ASSERT_GE(p.bytes[i], source.bytes[i]) << "frame " << frame << " byte " << i;
    }
    EXPECT_LT(state.targetBlue, 0);
}

TEST(Sharpen, WeightsLaplacianByLocalDifference) {
    struct Case {
        const char* what;
        // Grey 100 and 200 have luminance 100 and 200 under the rounded weights (30 + 59 + 11, 60
        // + 117 + 23), so the Laplacian is exactly 100 or -100.
        int brightX, brightY;    // one grey 200 pixel on a grey 100 picture of 5 x 5
        int strength;
        int changedX, changedY;  // the one pixel that changes
        int expected;
    } cases[] = {
        // (2, 2) has its right neighbour at (4, 2): ((200 - 100 - 200) x 100 x s) >> 13.
        {"right neighbour", 4, 2, 50, 2, 2, 100 + (-500000 >> 13)},
        {"full strength", 4, 2, 100, 2, 2, 0},
        {"clamped strength", 4, 2, 250, 2, 2, 0},
        // For an odd width the right neighbour of (3, 2) is the first pixel of the next row.
        {"wraps to next row", 0, 3, 50, 3, 2, 100 + (-500000 >> 13)},
        // (2, 2) sees (2, 0) as its upper neighbour.
        {"upper neighbour", 2, 0, 50, 2, 2, 100 + (-500000 >> 13)},
    };
    // One context serves every case and is freed at the end.
    FilterContext context;
    ASSERT_TRUE(FilterContextInit(&context, 720 * 576));
    for (const Case& c : cases) {
        Picture p(5, 5, 100, 100, 100);
        p.SetGrey(c.brightX, c.brightY, 200);
        FilterSharpen(&context, p.rows.data(), p.width, p.height, c.strength);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                // Only (2, 2) and (3, 2) can change on 5 x 5, since the reference touches rows
                // 2..height - 3 and columns 2..3.
                int expected = 100;
                if (x == c.brightX && y == c.brightY) expected = 200;
                if (x == c.changedX && y == c.changedY) expected = c.expected;
                for (int colour = 0; colour < 3; ++colour)
                    EXPECT_EQ(p.At(x, y)[colour], expected) << c.what << " at " << x << "," << y;
            }
    }
    FilterContextFree(&context);
}

TEST(Sharpen, NarrowOrShortPicturesUnchanged) {
    FilterContext context;
    ASSERT_TRUE(FilterContextInit(&context, 720 * 576));
    // Each size has a side of at most 4, which the reference leaves alone even with a steep right
    // column and bottom row.
    for (auto [w, h] : {std::pair{4, 9}, std::pair{9, 4}, std::pair{3, 3}}) {
        Picture p(w, h, 100, 100, 100);
        for (int y = 0; y < h; ++y) p.SetGrey(w - 1, y, 250);
        for (int x = 0; x < w; ++x) p.SetGrey(x, h - 1, 0);
        Picture before = p;
        FilterSharpen(&context, p.rows.data(), p.width, p.height, 100);
        EXPECT_EQ(p.bytes, before.bytes) << w << "x" << h;
    }
    // Without a scratch plane (allocation failed) sharpening is skipped, not a crash.
    FilterContext empty;
    Picture p(8, 8, 100, 100, 100);
    p.SetGrey(6, 4, 200);
    Picture before = p;
    FilterSharpen(&empty, p.rows.data(), p.width, p.height, 100);
    EXPECT_EQ(p.bytes, before.bytes);
    FilterContextFree(&context);
}

TEST(Luminance, RoundedTables) {
    // Arguments go blue, green, red, with weights 114, 587 and 299 per thousand.
    EXPECT_EQ(FilterLuminance(255, 255, 255), 255);
    EXPECT_EQ(FilterLuminance(0, 0, 100), 30);   // 29.9
    EXPECT_EQ(FilterLuminance(0, 100, 0), 59);   // 58.7
    // 114 x 5 + 500 = 1070, and / 1000 gives 1; for 4 it is 956, giving 0.
    EXPECT_EQ(FilterLuminance(5, 0, 0), 1);      // 0.57
    EXPECT_EQ(FilterLuminance(4, 0, 0), 0);      // 0.456
}

// ---- fast forms against plain references ----

// The filters as plain loops straight from their arithmetic: per pixel, with the divisions.
namespace reference {

// Each output byte is clamped to 0..255, and each setting is limited to 0..100.
uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
int Limit(int v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }
// Weight in thousandths, rounded half up for non-negative products.
int Round(int weight, int v) { return (weight * v + 500) / 1000; }

void Sharpen(uint8_t** rows, int width, int height, int s) {
    s = Limit(s);
    if (s == 0 || width <= 4 || height <= 4) return;
    // Luminance of the unchanged picture, so sharpened pixels never feed later ones.
    std::vector<uint8_t> y(static_cast<size_t>(width) * height);
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = rows[r] + 3 * x;
            y[static_cast<size_t>(r) * width + x] =
                static_cast<uint8_t>(Round(299, p[2]) + Round(587, p[1]) + Round(114, p[0]));
        }
    // Indexes one flat plane, so a column past the row end reads the next row.
    auto at = [&](int r, int x) { return int{y[static_cast<size_t>(r) * width + x]}; };  // x may run into row r + 1
    // Columns go in pairs 2k + 2, 2k + 3 with k up to (width - 5) >> 1: width 6 covers 2..3, width
    // 7 covers 2..5.
    for (int r = 2; r <= height - 3; ++r)
        for (int k = 0; k <= (width - 5) >> 1; ++k)
            for (int column = 2 * k + 2; column <= 2 * k + 3; ++column) {
                const int c = at(r, column), l = at(r, column - 2), rr = at(r, column + 2);
                const int u = at(r - 2, column), d = at(r + 2, column);
                // Each direction's second difference is weighted by the absolute step across it;
                // >> 13 floors negatives.
                const int delta = (((2 * c - u - d) * std::abs(u - d) + (2 * c - l - rr) * std::abs(l - rr)) * s) >> 13;
                for (int colour = 0; colour < 3; ++colour) rows[r][3 * column + colour] = Clamp(rows[r][3 * column + colour] + delta);
            }
}

void Saturation(uint8_t** rows, int width, int height, int s) {
    s = Limit(s);
    // 50 is the identity, so the pixels are left untouched.
    if (s == 50) return;
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = rows[r] + 3 * x;
            const int g = p[1];
            p[0] = Clamp(g + s * (p[0] - g) / 50);
            p[2] = Clamp(g + s * (p[2] - g) / 50);
        }
}

void BrightnessContrast(uint8_t** rows, int width, int height, int b, int c) {
    b = Limit(b);
    c = Limit(c);
    if (b == 50 && c == 50) return;
    // Contrast acts at half strength: 50 gives 255, 100 gives 75 x 255 / 50 = 382, 0 gives 127.
    // (49 - 50) >> 1 is -1, so 49 gives 249.
    const int k = ((((c - 50) >> 1) + 50) * 255) / 50;
    for (int r = 0; r < height; ++r)
        for (int i = 0; i < 3 * width; ++i) rows[r][i] = Clamp((k * (b - 50) + rows[r][i] * k) / 255);
}

}  // namespace reference

// Rows allocated apart, with guard bytes before and after each, so that a kernel writing past
// a row end (or assuming rows lie back to back) shows.
struct GuardedPicture {
    // Bytes of pattern before and after each row's pixels.
    static constexpr int kGuard = 48;
    int width, height;
    // One vector per row, so rows never lie back to back.
    std::vector<std::vector<uint8_t>> storage;
    std::vector<uint8_t*> rows;
    GuardedPicture(int w, int h, std::mt19937& random, int flat) : width(w), height(h), storage(h), rows(h) {
        // flat > 0 draws neighbouring pixels close to each other (a photo-like picture), so
        // that small steps and unclamped sums are exercised as well as the extremes.
        int base = static_cast<int>(random() & 255);
        for (int y = 0; y < h; ++y) {
            storage[y].resize(static_cast<size_t>(w) * 3 + 2 * kGuard);
            // Fills the whole row with a pattern of the byte position; the pixel loop below
            // overwrites the middle.
            for (size_t i = 0; i < storage[y].size(); ++i) storage[y][i] = static_cast<uint8_t>(0xA5 ^ i);
            rows[y] = storage[y].data() + kGuard;
            for (int i = 0; i < 3 * w; ++i) {
                // A random walk of at most flat per byte, clamped to 0..255.
                if (flat > 0) base = std::clamp(base + static_cast<int>(random() % (2 * flat + 1)) - flat, 0, 255);
                rows[y][i] = static_cast<uint8_t>(flat > 0 ? base : random() & 255);
            }
        }
    }
    // Copies must point their rows at their own storage, or two pictures would share pixels.
    GuardedPicture(const GuardedPicture& o) : width(o.width), height(o.height), storage(o.storage), rows(o.height) {
        for (int y = 0; y < height; ++y) rows[y] = storage[y].data() + kGuard;
    }
    GuardedPicture& operator=(const GuardedPicture& o) {
        if (this == &o) return *this;
        width = o.width;
        height = o.height;
        storage = o.storage;
        rows.assign(static_cast<size_t>(height), nullptr);
        // Rows re-pointed at this picture's own storage, as in the copy constructor.
        for (int y = 0; y < height; ++y) rows[y] = storage[y].data() + kGuard;
        return *this;
    }
    bool GuardsIntact() const {
        for (int y = 0; y < height; ++y)
            for (size_t i = 0; i < storage[y].size(); ++i)
                if ((i < kGuard || i >= kGuard + static_cast<size_t>(width) * 3) && storage[y][i] != static_cast<uint8_t>(0xA5 ^ i))
                    return false;
        return true;
    }
    // Compares guards too, so a stray write also fails against an untouched reference.
    bool SameAs(const GuardedPicture& o) const { return storage == o.storage; }
};

std::vector<FilterKernel> KernelsHere() {
    // Scalar is always tested; AVX2 only when selecting it succeeds.
    std::vector<FilterKernel> kernels{FilterKernel::Scalar};
    if (FilterSelectKernel(FilterKernel::Avx2)) kernels.push_back(FilterKernel::Avx2);
    // Back to Auto, so the probe changes no later test.
    FilterSelectKernel(FilterKernel::Auto);
    return kernels;
}
const char* KernelName(FilterKernel k) { return k == FilterKernel::Avx2 ? "avx2" : "scalar"; }

struct KernelScope {
    // Fails the test if the kernel can't be selected; the destructor restores Auto even when an
    // assertion returns early.
    explicit KernelScope(FilterKernel k) { EXPECT_TRUE(FilterSelectKernel(k)); }
    ~KernelScope() { FilterSelectKernel(FilterKernel::Auto); }
};

TEST(FastFilters, SameBytesAsReferenceOnRandomPictures) {
    // Tiny, odd and even widths, widths either side of 16 and 32, and the largest size the context
    // is set up for.
    const std::pair<int, int> sizes[] = {{1, 1},   {2, 1},   {1, 7},   {3, 3},    {4, 9},   {5, 5},   {6, 5},
                                         {7, 6},   {9, 9},   {10, 5},  {11, 7},   {15, 6},  {16, 8},  {17, 5},
                                         {21, 11}, {31, 17}, {32, 6},  {33, 9},   {47, 5},  {63, 12}, {101, 13},
                                         {640, 480}, {719, 9}, {720, 576}, {5, 576}};
    struct Settings {
        int sharpness, saturation, brightness, contrast;
    };
    // Some settings lie outside 0..100 to exercise the limits.
    const Settings fixed[] = {{80, 65, 45, 60}, {0, 50, 50, 50}, {100, 0, 0, 0},   {100, 100, 100, 100},
                              {1, 49, 51, 50},  {50, 50, 60, 50}, {-7, 130, -3, 250}, {250, -1, 101, -50}};
    std::mt19937 random(12345);
    FilterContext context;
    ASSERT_TRUE(FilterContextInit(&context, 720 * 576));
    for (FilterKernel kernel : KernelsHere()) {
        KernelScope scope(kernel);
        for (auto [w, h] : sizes) {
            for (int round = 0; round < 3; ++round) {
                // Rounds 0 and 1 take fixed settings indexed by (w + h + round) % 8, round 2
                // random ones in 0..100.
                Settings set = round < 2 ? fixed[(w + h + round) % 8]
                                         : Settings{int(random() % 101), int(random() % 101), int(random() % 101),
                                                    int(random() % 101)};
                // Round 1 draws a photo-like picture; rounds 0 and 2 draw noise.
                const int flat = round == 1 ? 6 : 0;
                const std::string what = std::string(KernelName(kernel)) + " " + std::to_string(w) + "x" +
                                         std::to_string(h) + " s" + std::to_string(set.sharpness) + " sat" +
                                         std::to_string(set.saturation) + " b" + std::to_string(set.brightness) +
                                         " c" + std::to_string(set.contrast);
                const GuardedPicture source(w, h, random, flat);

                GuardedPicture expected = source, fast = source;
                reference::Sharpen(expected.rows.data(), w, h, set.sharpness);
                FilterSharpen(&context, fast.rows.data(), w, h, set.sharpness);
                ASSERT_TRUE(fast.SameAs(expected)) << "sharpen " << what;

                // The comma operator runs both copies before each filter.
                expected = source, fast = source;
                reference::Saturation(expected.rows.data(), w, h, set.saturation);
                FilterSaturation(fast.rows.data(), w, h, set.saturation);
                ASSERT_TRUE(fast.SameAs(expected)) << "saturation " << what;

                expected = source, fast = source;
                reference::BrightnessContrast(expected.rows.data(), w, h, set.brightness, set.contrast);
                FilterBrightnessContrast(fast.rows.data(), w, h, set.brightness, set.contrast);
                ASSERT_TRUE(fast.SameAs(expected)) << "brightness/contrast " << what;

                expected = source, fast = source;
                reference::Sharpen(expected.rows.data(), w, h, set.sharpness);
                reference::Saturation(expected.rows.data(), w, h, set.saturation);
                reference::BrightnessContrast(expected.rows.data(), w, h, set.brightness, set.contrast);
                // Must equal the three references applied in the order sharpen, saturation,
                // brightness/contrast.
                FilterSharpenSaturationBrightnessContrast(&context, fast.rows.data(), w, h, set.sharpness,
                                                          set.saturation, set.brightness, set.contrast);
                ASSERT_TRUE(fast.SameAs(expected)) << "chain " << what;
                ASSERT_TRUE(fast.GuardsIntact()) << what;

                // Band by band, as a bottom-up decode finishes rows: steps of 1 to 17 rows
                // (a step announced twice now and then), then the rest at the end.
                fast = source;
                FilterBandPass pass;
                FilterBandBegin(&pass, &context, fast.rows.data(), w, h, set.sharpness, set.saturation,
                                set.brightness, set.contrast);
                // Starts at h - 1 - (0..16) and steps down by 1..17 while above 0; for short
                // pictures it may not run at all, leaving every row to FilterBandFinish. For h 9
                // one run passes 3 and stops.
                for (int from = h - int(random() % 17) - 1; from > 0; from -= int(random() % 17) + 1) {
                    FilterBandRowsFinal(&pass, from);
                    if (random() % 5 == 0) FilterBandRowsFinal(&pass, from);
                }
                FilterBandFinish(&pass);
                ASSERT_TRUE(fast.SameAs(expected)) << "banded chain " << what;
                ASSERT_TRUE(fast.GuardsIntact()) << what;
            }
        }
    }
    FilterContextFree(&context);
}

// Every blue/green pair under every saturation, and every byte under every brightness and
// contrast: the vector arithmetic replaces divisions, so check all of their inputs.
TEST(FastFilters, EveryValueUnderEverySetting) {
    std::mt19937 random(7);
    // Row g, pixel b holds blue b, green g and red 255 - b, covering every green/blue and
    // green/red pair.
    GuardedPicture pairs(256, 256, random, 0);
    for (int g = 0; g < 256; ++g)
        for (int b = 0; b < 256; ++b) {
            pairs.rows[g][3 * b] = static_cast<uint8_t>(b);
            pairs.rows[g][3 * b + 1] = static_cast<uint8_t>(g);
            pairs.rows[g][3 * b + 2] = static_cast<uint8_t>(255 - b);
        }
    GuardedPicture ramp(256, 1, random, 0);
    // 768 bytes of i % 256, so each colour sees every byte.
    for (int i = 0; i < 768; ++i) ramp.rows[0][i] = static_cast<uint8_t>(i % 256);
    for (FilterKernel kernel : KernelsHere()) {
        KernelScope scope(kernel);
        for (int s = 0; s <= 100; ++s) {
            GuardedPicture expected = pairs, fast = pairs;
            reference::Saturation(expected.rows.data(), 256, 256, s);
            FilterSaturation(fast.rows.data(), 256, 256, s);
            ASSERT_TRUE(fast.SameAs(expected)) << KernelName(kernel) << " saturation " << s;
        }
        for (int b = 0; b <= 100; ++b)
            for (int c = 0; c <= 100; ++c) {
                GuardedPicture expected = ramp, fast = ramp;
                reference::BrightnessContrast(expected.rows.data(), 256, 1, b, c);
                FilterBrightnessContrast(fast.rows.data(), 256, 1, b, c);
                ASSERT_TRUE(fast.SameAs(expected)) << KernelName(kernel) << " brightness " << b << " contrast " << c;
            }
    }
}

// Steep edges at every strength: the largest Laplacian terms and steps beyond 255 either way.
TEST(FastFilters, SharpenExtremes) {
    std::mt19937 random(99);
    FilterContext context;
    ASSERT_TRUE(FilterContextInit(&context, 720 * 576));
    GuardedPicture edges(67, 23, random, 0);
    for (int y = 0; y < 23; ++y)
        for (int i = 0; i < 3 * 67; ++i) edges.rows[y][i] = ((i / 3 + y) % 3 == 0) ? 255 : ((i / 3) % 5 == 1 ? 0 : 128);
    for (FilterKernel kernel : KernelsHere()) {
        KernelScope scope(kernel);
        for (int s = 0; s <= 100; ++s) {
            GuardedPicture expected = edges, fast = edges;
            reference::Sharpen(expected.rows.data(), 67, 23, s);
            FilterSharpen(&context, fast.rows.data(), 67, 23, s);
            ASSERT_TRUE(fast.SameAs(expected)) << KernelName(kernel) << " strength " << s;
        }
    }
    FilterContextFree(&context);
}

}  // namespace
