// The window layer on GTK under Xvfb: typed controls through the real widgets' signals give
// the same messages as headless, a shown window gets its first paint, and posts from a worker
// reach the window thread through the GTK loop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui_controls_cases.h"

namespace {

struct GtkWindowLayer : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(UiInit(false)) << "no display: run under xvfb-run"; }
};

TEST_F(GtkWindowLayer, ButtonsSendClicksAndAutoStylesKeepTheirState) { ui_cases::ButtonsSendClicksAndAutoStylesKeepTheirState(); }
TEST_F(GtkWindowLayer, ScrollBarReportsCodesAndMovesOnlyWhenToldTo) { ui_cases::ScrollBarReportsCodesAndMovesOnlyWhenToldTo(); }
TEST_F(GtkWindowLayer, ScrollBarGesturesEndWithEndScroll) { ui_cases::ScrollBarGesturesEndWithEndScroll(); }
TEST_F(GtkWindowLayer, TextsAreReadBackAndOnlyTypingNotifies) { ui_cases::TextsAreReadBackAndOnlyTypingNotifies(); }
TEST_F(GtkWindowLayer, DialogRunsUntilEndDialogWithWhatWasSet) { ui_cases::DialogRunsUntilEndDialogWithWhatWasSet(); }

std::atomic<int> paintsSeen{0};
std::atomic<int> postsSeen{0};

LRESULT CountingProc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps{};
        BeginPaint(window, &ps);
        paintsSeen += ps.fErase;
        EndPaint(window, &ps);
    }
    if (message == 0x0400) ++postsSeen;
    return 0;
}

TEST_F(GtkWindowLayer, ShownWindowIsPaintedAndWorkerPostsArrive) {
    HWND top = CreateWindowA("page", nullptr, 0, 0, 200, 100, nullptr, nullptr);
    HWND child = CreateWindowA("Static", top, 0, 0, 200, 100, CountingProc, nullptr);
    UiRunFor(0.2);
    EXPECT_EQ(paintsSeen.load(), 0);
    ShowWindow(top, SW_SHOW);
    UiRunFor(0.3);
    EXPECT_EQ(paintsSeen.load(), 1);

    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) PostMessageA(child, 0x0400, 0, 0);
        SetWindowTextA(top, "retitled by a worker");
    });
    worker.join();
    UiRunFor(0.3);
    EXPECT_EQ(postsSeen.load(), 5);
    char title[64] = "";
    GetWindowTextA(top, title, sizeof title);
    EXPECT_STREQ(title, "retitled by a worker");
    DestroyWindow(top);
}

}  // namespace
