/*
 * Fans status reports out to two kinds of listener: a process-wide text callback held in an
 * atomic, and a per-window observer with its context held under a mutex. Each Publish call goes to
 * the per-window observer through Notify; status texts also go to the process-wide callback.
 * Notify copies the pair under the lock and calls outside it, so an observer may still get one
 * call just after it has been replaced. A relaxed counter tallies arrived frames for
 * FramesArrived.
 */
#include "platform/ui/status_observer.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<StatusObserver> observer{nullptr};
// Relaxed ordering suffices: only the count is read, never data ordered with it.
std::atomic<uint64_t> framesArrived{0};

// The observer and its context change together; readers take both under the lock, which
// setting the observer only briefly holds.
std::mutex windowObserverLock;
WindowObserver windowObserver = nullptr;
void* windowObserverContext = nullptr;

void Notify(HWND window, StatusEvent event, const char* text, int value = 0) {
    WindowObserver o;
    void* context;
    {
        std::lock_guard lock(windowObserverLock);
        o = windowObserver;
        context = windowObserverContext;
    }
    // The call runs without the lock held, so the observer can itself call SetWindowObserver
    // without deadlocking.
    if (o) o(window, event, text, value, context);
}

}  // namespace

void SetWindowObserver(WindowObserver o, void* context) {
    std::lock_guard lock(windowObserverLock);
    windowObserver = o;
    windowObserverContext = context;
}

void SetStatusObserver(StatusObserver o) { observer = o; }

void PublishStatusText(HWND window, const char* text) {
    // The process-wide callback gets only the text, not the window.
    if (StatusObserver o = observer.load()) o(text);
    Notify(window, StatusEvent::Text, text);
}

void PublishFrameArrived(HWND window) {
    framesArrived.fetch_add(1, std::memory_order_relaxed);
    Notify(window, StatusEvent::FrameArrived, nullptr);
}

void PublishFramePainted(HWND window, int delayUs) { Notify(window, StatusEvent::FramePainted, nullptr, delayUs); }

void PublishLinkPhase(HWND window, int phase) { Notify(window, StatusEvent::LinkPhase, nullptr, phase); }

void PublishFileSaved(HWND window, SavedFileKind kind, const char* path) {
    Notify(window, StatusEvent::FileSaved, path, static_cast<int>(kind));
}

uint64_t FramesArrived() { return framesArrived.load(std::memory_order_relaxed); }
