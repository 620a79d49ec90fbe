// The frame delay histogram against the exact percentiles of the same delays.
#include "state/delay_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// The nearest-rank percentile of the sorted values: the smallest value that at least
// percent of them do not exceed.
uint64_t ExactPercentile(const std::vector<uint64_t>& sorted, double percent) {
    size_t rank = static_cast<size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
    if (rank < 1) rank = 1;
    return sorted[rank - 1];
}

TEST(DelayHistogram, BinsCoverEveryValueInOrderWithSmallWidth) {
    std::vector<uint64_t> values;
    for (uint64_t v = 0; v < 5000; ++v) values.push_back(v);
    for (int bit = 7; bit < 64; ++bit)
        for (uint64_t v : {(uint64_t{1} << bit) - 1, uint64_t{1} << bit, (uint64_t{1} << bit) + 1, (uint64_t{3} << (bit - 1))})
            values.push_back(v);
    values.push_back(UINT64_MAX);
    int last = -1;
    std::sort(values.begin(), values.end());
    for (uint64_t v : values) {
        const int bin = DelayHistogram::BinOf(v);
        ASSERT_GE(bin, 0) << v;
        ASSERT_LT(bin, DelayHistogram::kBins) << v;
        ASSERT_GE(bin, last) << v;  // bins follow the values' order
        last = bin;
        ASSERT_LE(DelayHistogram::BinLow(bin), v) << v;
        ASSERT_GE(DelayHistogram::BinHigh(bin), v) << v;
        if (bin < DelayHistogram::kBins - 1) {
            // Exact below 128; above, a bin spans at most 1/64 of its values.
            const uint64_t width = DelayHistogram::BinHigh(bin) - DelayHistogram::BinLow(bin);
            if (v < 128) ASSERT_EQ(width, 0u) << v;
            else ASSERT_LE(width * 64, DelayHistogram::BinLow(bin)) << v;
            ASSERT_EQ(DelayHistogram::BinLow(bin + 1), DelayHistogram::BinHigh(bin) + 1) << v;  // no gaps
        }
    }
}

TEST(DelayHistogram, PercentilesMatchTheExactOnesWithinABin) {
    struct Case {
        const char* name;
        std::vector<uint64_t> values;
    };
    std::mt19937_64 random(24);
    std::vector<Case> cases;
    cases.push_back({"one delay", {37'512}});
    cases.push_back({"all alike", std::vector<uint64_t>(1000, 20'000)});
    {
        Case c{"uniform 0 to 80 ms", {}};
        std::uniform_int_distribution<uint64_t> d(0, 80'000);
        for (int i = 0; i < 10'000; ++i) c.values.push_back(d(random));
        cases.push_back(c);
    }
    {
        // Frames shown in a few ms, and one in a hundred caught behind a stall of seconds.
        Case c{"stalls", {}};
        std::uniform_int_distribution<uint64_t> quick(1'000, 3'000), slow(500'000, 4'000'000);
        for (int i = 0; i < 5'000; ++i) c.values.push_back(i % 100 == 7 ? slow(random) : quick(random));
        cases.push_back(c);
    }
    {
        Case c{"tiny and huge", {}};
        for (int i = 0; i < 300; ++i) c.values.push_back(static_cast<uint64_t>(i % 3));
        for (int i = 0; i < 30; ++i) c.values.push_back(uint64_t{1} << 40);
        cases.push_back(c);
    }
    auto histogram = std::make_unique<DelayHistogram>();
    for (const Case& c : cases) {
        histogram->Clear();
        for (uint64_t v : c.values) histogram->Add(v);
        std::vector<uint64_t> sorted = c.values;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(histogram->Count(), sorted.size()) << c.name;
        EXPECT_EQ(histogram->Max(), sorted.back()) << c.name;
        for (double p : {0.1, 1.0, 50.0, 90.0, 99.0, 99.9, 100.0}) {
            const uint64_t exact = ExactPercentile(sorted, p);
            const uint64_t got = histogram->Percentile(p);
            const uint64_t error = got > exact ? got - exact : exact - got;
            EXPECT_LE(error * 128, exact) << c.name << " p" << p << ": " << got << " for " << exact;
            EXPECT_LE(got, histogram->Max()) << c.name << " p" << p;
        }
        EXPECT_EQ(histogram->Percentile(100), sorted.back()) << c.name;
    }
    histogram->Clear();
    EXPECT_EQ(histogram->Count(), 0u);
    EXPECT_EQ(histogram->Percentile(50), 0u);
    EXPECT_EQ(histogram->Max(), 0u);
}

}  // namespace
