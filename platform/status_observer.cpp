/*
 * Keeps one observer pointer and a frame counter in atomics, so any thread may install, publish or
 * read without a lock.
 */
#include "platform/status_observer.h"

#include <atomic>

namespace {
std::atomic<StatusObserver> observer{nullptr};
std::atomic<uint64_t> framesArrived{0};
}  // namespace

// Relaxed order is enough because the count orders no other data.
void PublishFrameArrived() { framesArrived.fetch_add(1, std::memory_order_relaxed); }
uint64_t FramesArrived() { return framesArrived.load(std::memory_order_relaxed); }

void SetStatusObserver(StatusObserver o) { observer = o; }

void PublishStatusText(const char* text) {
    // The pointer is loaded once into a local, so a concurrent SetStatusObserver(nullptr) can't
    // empty it between the test and the call.
    if (StatusObserver o = observer.load()) o(text);
}
