// The window layer on the headless back-end: handles and what they lead to, the first paint
// of a shown window, and the post that hands work to the window thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ui/ui.h"

namespace {

struct Painted {
    HWND window;
    bool erased;
};
std::vector<Painted> paints;

LRESULT PaintProc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps{};
        BeginPaint(window, &ps);
        paints.push_back({window, ps.fErase});
        EndPaint(window, &ps);
    }
    return 0;
}

int PaintsOf(HWND window) {
    int n = 0;
    for (const Painted& p : paints) n += p.window == window && p.erased;
    return n;
}

TEST(UiWindow, HandlesLeadToUserDataChildrenAndClass) {
    int data = 0;
    HWND top = CreateWindowA("KV2Control", nullptr, 0, 0, 100, 100, nullptr, &data);
    HWND first = CreateWindowA("Static", top, 0, 0, 100, 100, nullptr, nullptr);
    HWND second = CreateButton(top, "Go", 0, 0, 10, 10, 77);
    EXPECT_EQ(reinterpret_cast<int*>(GetWindowLongPtrA(top, GWLP_USERDATA)), &data);
    EXPECT_EQ(SetWindowLongPtrA(top, GWLP_USERDATA, 5), reinterpret_cast<LONG_PTR>(&data));
    EXPECT_EQ(GetWindowLongPtrA(top, GWLP_USERDATA), 5);
    EXPECT_EQ(GetWindowLongPtrA(second, GWLP_ID), 77);
    EXPECT_EQ(GetWindowLongPtrA(top, 1234), 0);
    EXPECT_EQ(GetWindowLongPtrA(nullptr, GWLP_USERDATA), 0);
    EXPECT_EQ(GetWindow(top, GW_CHILD), first);
    EXPECT_EQ(GetWindow(first, GW_HWNDNEXT), second);
    EXPECT_EQ(GetWindow(second, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetWindow(top, 99), nullptr);
    EXPECT_EQ(GetParent(second), top);
    char name[6];
    EXPECT_EQ(GetClassNameA(top, name, sizeof name), 5);  // truncated, terminated
    EXPECT_STREQ(name, "KV2Co");
    EXPECT_EQ(GetClassNameA(first, name, 0), 0);
    EXPECT_TRUE(IsWindow(first));
    DestroyWindow(top);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(DestroyWindow(top));  // a stale handle is refused
}

TEST(UiWindow, ShownWindowsGetTheirFirstPaintWithoutAnInvalidation) {
    paints.clear();
    HWND top = CreateWindowA("page", nullptr, 0, 0, 200, 100, PaintProc, nullptr);
    HWND child = CreateWindowA("Static", top, 0, 0, 200, 80, PaintProc, nullptr);
    HWND button = CreateButton(top, "Go", 0, 80, 50, 20, 1);
    UiRunFor(0);
    EXPECT_TRUE(paints.empty());  // not shown yet
    ShowWindow(top, SW_SHOW);
    UiRunFor(0);
    EXPECT_EQ(PaintsOf(top), 1);
    EXPECT_EQ(PaintsOf(child), 1);
    EXPECT_EQ(PaintsOf(button), 0);  // controls draw themselves
    // A window made inside a shown one is painted too; a second show paints nothing more.
    HWND late = CreateWindowA("Static", top, 0, 0, 20, 20, PaintProc, nullptr);
    ShowWindow(top, SW_SHOW);
    UiRunFor(0);
    EXPECT_EQ(PaintsOf(late), 1);
    EXPECT_EQ(PaintsOf(child), 1);
    // Hidden and shown again: painted again.
    ShowWindow(top, SW_HIDE);
    ShowWindow(top, SW_SHOW);
    UiRunFor(0);
    EXPECT_EQ(PaintsOf(child), 2);
    DestroyWindow(top);
}

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Received> received;

LRESULT RecordProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= 0x0400) received.push_back({message, wParam, lParam});
    return 0;
}

TEST(UiPost, WorkerPostsArriveInOrderOnTheWindowThreadAndNeverWait) {
    received.clear();
    HWND window = CreateWindowA("target", nullptr, 0, 0, 10, 10, RecordProc, nullptr);
    HWND gone = CreateWindowA("target", nullptr, 0, 0, 10, 10, RecordProc, nullptr);
    std::vector<bool> results;
    // The worker ends before the window thread runs its loop: posting did not wait for it.
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) results.push_back(PostMessageA(window, 0x0400 + i, i, -i));
        results.push_back(PostMessageA(gone, 0x0410, 0, 0));
        results.push_back(SetWindowTextA(window, "from a worker"));
    });
    worker.join();
    EXPECT_EQ(results, std::vector<bool>(5, true));
    EXPECT_TRUE(received.empty());
    char text[32] = "";
    GetWindowTextA(window, text, sizeof text);
    EXPECT_STREQ(text, "");  // handed over, not yet set
    DestroyWindow(gone);     // its message is dropped
    UiRunFor(0);
    ASSERT_EQ(received.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(received[i].message, 0x0400u + i);
        EXPECT_EQ(received[i].wParam, static_cast<WPARAM>(i));
        EXPECT_EQ(received[i].lParam, -i);
    }
    GetWindowTextA(window, text, sizeof text);
    EXPECT_STREQ(text, "from a worker");
    EXPECT_FALSE(PostMessageA(gone, 0x0400, 0, 0));
    EXPECT_FALSE(PostMessageA(nullptr, 0x0400, 0, 0));
    DestroyWindow(window);
}

TEST(UiPost, ARunawayPosterIsRefusedPastTheBoundAndNothingIsLost) {
    received.clear();
    HWND window = CreateWindowA("target", nullptr, 0, 0, 10, 10, RecordProc, nullptr);
    size_t accepted = 0;
    while (PostMessageA(window, 0x0400, accepted, 0) && accepted < 1'000'000) ++accepted;
    EXPECT_LT(accepted, 1'000'000u);
    UiRunFor(0);
    ASSERT_EQ(received.size(), accepted);
    EXPECT_EQ(received.back().wParam, accepted - 1);
    EXPECT_TRUE(PostMessageA(window, 0x0401, 0, 0));  // room again once drained
    DestroyWindow(window);
}

// Debug builds stop a window call made off the window thread; release builds carry on.
TEST(UiWindowDeathTest, ChangingAWindowOffTheWindowThreadStopsDebugBuilds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HWND top = CreateWindowA("page", nullptr, 0, 0, 10, 10, nullptr, nullptr);
    auto fromWorker = [top] {
        std::thread worker([top] { EnableWindow(top, false); });
        worker.join();
    };
    EXPECT_DEBUG_DEATH(fromWorker(), "EnableWindow called off the window thread");
    DestroyWindow(top);
}

}  // namespace
