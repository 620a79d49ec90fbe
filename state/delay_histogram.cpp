/*
 * Maps each delay to a bin index with BinOf, so Add is two relaxed increments and a max update.
 * BinLow and BinHigh invert that mapping, and Percentile walks the bin counts to the nearest rank
 * and reports the middle of that bin.
 */
#include "state/delay_histogram.h"

#include <bit>
#include <cmath>

namespace {
constexpr uint64_t kExact = uint64_t{1} << (DelayHistogram::kSubBits + 1);  // 128
}

int DelayHistogram::BinOf(uint64_t v) {
    if (v < kExact) return static_cast<int>(v);
    // For 1000: bit width 10, shift 3, 1000 >> 3 = 125.
    const int shift = static_cast<int>(std::bit_width(v)) - (kSubBits + 1);  // v >> shift in [64, 128)
    // For 1000: 128 + 2*64 + (125-64) = 317; 128 gives bin 128, the first inexact one.
    const int bin = static_cast<int>(kExact) + (shift - 1) * 64 + static_cast<int>((v >> shift) - 64);
    // Everything beyond the range lands in the last bin, 2687.
    return bin < kBins ? bin : kBins - 1;
}

uint64_t DelayHistogram::BinLow(int bin) {
    if (bin < static_cast<int>(kExact)) return static_cast<uint64_t>(bin);
    // Inverts BinOf: bin 317 gives shift 3 and mantissa 125, so its low is 1000.
    const int shift = (bin - static_cast<int>(kExact)) / 64 + 1;
    const uint64_t mantissa = 64 + static_cast<uint64_t>((bin - static_cast<int>(kExact)) % 64);
    return mantissa << shift;
}

uint64_t DelayHistogram::BinHigh(int bin) {
    if (bin < static_cast<int>(kExact)) return static_cast<uint64_t>(bin);
    // The last bin is open-ended.
    if (bin == kBins - 1) return UINT64_MAX;
    // Bin 317 runs from 1000 to 126 << 3 minus 1, which is 1007.
    return BinLow(bin + 1) - 1;
}

void DelayHistogram::Add(uint64_t v) {
    bins_[BinOf(v)].fetch_add(1, std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_relaxed);
    if (v > max_.load(std::memory_order_relaxed)) max_.store(v, std::memory_order_relaxed);
}

uint64_t DelayHistogram::Count() const { return count_.load(std::memory_order_relaxed); }
uint64_t DelayHistogram::Max() const { return max_.load(std::memory_order_relaxed); }

uint64_t DelayHistogram::Percentile(double percent) const {
    uint64_t total = 0;
    for (const auto& b : bins_) total += b.load(std::memory_order_relaxed);
    if (total == 0) return 0;
    if (!(percent > 0)) percent = 0;
    if (percent > 100) percent = 100;
    // Ten delays at 90 percent give rank 9.
    uint64_t rank = static_cast<uint64_t>(std::ceil(percent / 100.0 * static_cast<double>(total)));
    if (rank < 1) rank = 1;
    const uint64_t max = Max();
    // At rank 10 of 10 the exact maximum is returned instead of a bin middle.
    if (rank >= total) return max;  // the largest is known exactly
    uint64_t seen = 0;
    for (int i = 0; i < kBins; ++i) {
        seen += bins_[i].load(std::memory_order_relaxed);
        if (seen < rank) continue;
        const uint64_t low = BinLow(i), high = BinHigh(i);
        // The open last bin reports its low end; the result is then capped at the maximum.
        const uint64_t middle = high == UINT64_MAX ? low : low + (high - low) / 2;
        return middle < max ? middle : max;
    }
    return max;
}

void DelayHistogram::Clear() {
    for (auto& b : bins_) b.store(0, std::memory_order_relaxed);
    count_.store(0, std::memory_order_relaxed);
    max_.store(0, std::memory_order_relaxed);
}
