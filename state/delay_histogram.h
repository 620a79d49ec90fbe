// A fixed-size histogram of delays in microseconds, cheap enough to fill once per frame
// (one relaxed increment, no allocation) and precise to under 1% at any scale: values below
// 128 us are kept exactly, larger ones in 64 steps per power of two.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

class DelayHistogram {
public:
    // Adds one delay. One thread at a time per histogram (the reads may come from any).
    void Add(uint64_t microseconds);
    // Delays added so far, and the largest exactly. 0 when none.
    uint64_t Count() const;
    uint64_t Max() const;
    // The nearest-rank percentile (0 < percent <= 100): the smallest delay that at least
    // percent of the delays do not exceed, as the middle of its bin (never above Max; the
    // 100th is Max itself).
    // 0 when empty. Can't fail.
    uint64_t Percentile(double percent) const;
    // Forgets every delay. Not while another thread adds.
    void Clear();

    static constexpr int kSubBits = 6;  // 64 bins per power of two
    static constexpr int kBins = 128 + 40 * 64;  // exact below 128, then up to 2^46 us
    // Which bin holds the value, and the lowest and highest values of a bin.
    static int BinOf(uint64_t microseconds);
    static uint64_t BinLow(int bin);
    static uint64_t BinHigh(int bin);

private:
    std::array<std::atomic<uint32_t>, kBins> bins_{};
    std::atomic<uint64_t> count_{0}, max_{0};
};
