#include "platform/status_observer.h"

#include <atomic>

namespace {
std::atomic<StatusObserver> observer{nullptr};
}

void SetStatusObserver(StatusObserver o) { observer = o; }

void PublishStatusText(const char* text) {
    if (StatusObserver o = observer.load()) o(text);
}
