// The window thread's identity and the hand-off to it: a table of live handles any thread may
// ask about, and the queue of posted messages that the window thread drains.
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "platform/ui/ui_backend.h"

namespace {

std::atomic<std::thread::id> windowThread{std::thread::id{}};

struct Posted {
    uint64_t windowId;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::string text;  // WM_SETTEXT handed over from another thread
    bool handsText;    // text holds the window text to set
};

// A bound on queued messages, so that a runaway poster costs memory only up to here.
constexpr size_t kMaxPosted = 65536;

std::mutex postLock;
std::unordered_map<const Window*, uint64_t> liveHandles;  // under postLock
std::deque<Posted> posted;                                // under postLock
std::atomic<bool> wakeSent{false};

bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam, std::string text, bool handsText) {
    if (!window) return false;
    {
        std::lock_guard lock(postLock);
        auto it = liveHandles.find(window);
        if (it == liveHandles.end() || posted.size() >= kMaxPosted) return false;
        try {
            posted.push_back({it->second, message, wParam, lParam, std::move(text), handsText});
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    if (!wakeSent.exchange(true)) UiCurrentBackend()->PostsPending();
    return true;
}

}  // namespace

void UiClaimWindowThread() {
    std::thread::id none{};
    windowThread.compare_exchange_strong(none, std::this_thread::get_id());
}

bool UiIsWindowThread() {
    std::thread::id owner = windowThread.load();
    return owner == std::thread::id{} || owner == std::this_thread::get_id();
}

void UiAssertWindowThread(const char* call) {
#ifndef NDEBUG
    if (!UiIsWindowThread()) {
        std::fprintf(stderr, "platform/ui: %s called off the window thread\n", call);
        assert(!"window call off the window thread");
    }
#else
    (void)call;
#endif
}

void UiHandleAdded(Window* window) {
    std::lock_guard lock(postLock);
    liveHandles[window] = window->id;
}

void UiHandleRemoved(Window* window) {
    std::lock_guard lock(postLock);
    liveHandles.erase(window);
}

bool IsWindow(HWND window) {
    if (!window) return false;
    std::lock_guard lock(postLock);
    return liveHandles.count(window) != 0;
}

bool PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Post(window, message, wParam, lParam, {}, false);
}

bool UiPostWindowText(HWND window, const char* text) {
    return Post(window, WM_SETTEXT, 0, 0, text ? text : "", true);
}

void UiDrainPosted() {
    UiAssertWindowThread("UiDrainPosted");
    wakeSent = false;  // before taking the queue: a later post wakes the loop again
    std::deque<Posted> batch;
    {
        std::lock_guard lock(postLock);
        batch.swap(posted);
    }
    for (Posted& p : batch) {
        Window* w = UiFindWindow(p.windowId);
        if (!w) continue;  // gone since it was posted
        if (p.handsText) SetWindowTextA(w, p.text.c_str());
        else SendMessageA(w, p.message, p.wParam, p.lParam);
    }
}
