// Window sizes on the headless back-end: MoveWindow and WM_SIZE, children moving with their
// parent, a worker's context drawing at the new size, and top-level windows resized,
// maximised and made full screen as the container sees it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ui.h"

namespace {

struct Sized {
    HWND window;
    WPARAM how;
    int width, height;
};
std::vector<Sized> sizes;

LRESULT SizeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SIZE)
        sizes.push_back({window, wParam, LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam))});
    return 0;
}

RECT Client(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    return r;
}

TEST(UiGeometry, MoveWindowResizesSendsWmSizeAndTakesTheChildrenAlong) {
    HWND top = CreateWindowA("page", nullptr, 0, 0, 640, 480, SizeProc, nullptr);
    HWND cell = CreateWindowA("cell", top, 320, 0, 320, 240, SizeProc, nullptr);
    HWND inner = CreateWindowA("Static", cell, 10, 10, 300, 220, SizeProc, nullptr);
    sizes.clear();

    struct Case {
        const char* what;
        RECT to;
        bool sized;
    } cases[] = {
        {"moved only: no WM_SIZE", {0, 240, 320, 480}, false},
        {"made larger", {0, 0, 640, 480}, true},
        {"made smaller", {100, 50, 260, 170}, true},
        {"same again", {100, 50, 260, 170}, false},
        {"clamped", {0, 0, -5, 20000 + 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sizes.clear();
        ASSERT_TRUE(MoveWindow(cell, c.to.left, c.to.top, c.to.right - c.to.left, c.to.bottom - c.to.top, false));
        const int width = std::clamp(c.to.right - c.to.left, 0, 8192), height = std::clamp(c.to.bottom - c.to.top, 0, 8192);
        EXPECT_EQ(Client(cell).right, width);
        EXPECT_EQ(Client(cell).bottom, height);
        if (c.sized) {
            ASSERT_EQ(sizes.size(), 1u);
            EXPECT_EQ(sizes[0].window, cell);
            EXPECT_EQ(sizes[0].how, SIZE_RESTORED);
            EXPECT_EQ(sizes[0].width, width);
            EXPECT_EQ(sizes[0].height, height);
        } else {
            EXPECT_TRUE(sizes.empty());
        }
        // The child keeps its place inside the cell and its own size.
        RECT r{};
        GetWindowRect(inner, &r);
        EXPECT_EQ(r.left, c.to.left + 10);
        EXPECT_EQ(r.top, c.to.top + 10);
        EXPECT_EQ(Client(inner).right, 300);
    }
    // A repaint, when asked for, reaches the children too.
    MoveWindow(cell, 0, 0, 200, 200, true);
    EXPECT_GT(UiPendingRepaints(inner), 0);
    EXPECT_FALSE(MoveWindow(nullptr, 0, 0, 1, 1, true));
    DestroyWindow(top);
}

// The decode thread keeps one context for its whole run: after a resize it draws at the new
// size, and GetClientRect from its thread tells the new size.
TEST(UiGeometry, AContextHeldByAnotherThreadDrawsAtTheNewSize) {
    HWND top = CreateWindowA("page", nullptr, 0, 0, 640, 480, nullptr, nullptr);
    HWND picture = CreateWindowA("Static", top, 0, 0, 320, 240, nullptr, nullptr);
    HDC dc = GetDC(picture);
    std::atomic<bool> run{true};
    std::atomic<int> sawLarge{0};
    std::thread painter([&] {
        while (run) {
            RECT r{};
            GetClientRect(picture, &r);
            if (r.right == 640) ++sawLarge;
            RECT all{0, 0, r.right, r.bottom};
            HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
            FillRect(dc, &all, red);
            DeleteObject(red);
            GdiFlush(dc);
        }
    });
    for (int i = 0; i < 50; ++i) MoveWindow(picture, 0, 0, i % 2 ? 320 : 640, i % 2 ? 240 : 480, false);
    MoveWindow(picture, 0, 0, 640, 480, false);
    sawLarge = 0;  // paints from here on see only the final size
    while (sawLarge.load() < 3) std::this_thread::yield();
    run = false;
    painter.join();
    EXPECT_EQ(GetPixel(dc, 639, 479), RGB(255, 0, 0));
    ReleaseDC(picture, dc);
    DestroyWindow(top);
}

TEST(UiGeometry, TopLevelWindowsResizeMaximiseAndGoFullScreen) {
    HWND top = CreateWindowA("page", nullptr, 0, 0, 640, 564, SizeProc, nullptr);
    ShowWindow(top, SW_SHOW);
    struct Step {
        const char* what;
        void (*act)(HWND);
        WPARAM how;
        int width, height;
        bool full, maximized;
    } steps[] = {
        {"the person drags the corner", [](HWND w) { UiInjectResize(w, 800, 600, false); }, SIZE_RESTORED, 800, 600, false,
         false},
        {"full screen", [](HWND w) { UiSetFullScreen(w, true); }, SIZE_RESTORED, 1280, 1024, true, false},
        {"back from full screen", [](HWND w) { UiSetFullScreen(w, false); }, SIZE_RESTORED, 800, 600, false, false},
        {"maximised", [](HWND w) { ShowWindow(w, SW_MAXIMIZE); }, SIZE_MAXIMIZED, 1280, 1024, false, true},
        {"restored", [](HWND w) { ShowWindow(w, SW_RESTORE); }, SIZE_RESTORED, 800, 600, false, false},
        {"maximised by the person", [](HWND w) { UiInjectResize(w, 1000, 700, true); }, SIZE_MAXIMIZED, 1000, 700, false,
         true},
        {"code sets the size", [](HWND w) { MoveWindow(w, 50, 50, 700, 500, true); }, SIZE_MAXIMIZED, 700, 500, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        sizes.clear();
        s.act(top);
        ASSERT_EQ(sizes.size(), 1u);
        EXPECT_EQ(sizes[0].how, s.how);
        EXPECT_EQ(sizes[0].width, s.width);
        EXPECT_EQ(sizes[0].height, s.height);
        EXPECT_EQ(Client(top).right, s.width);
        EXPECT_EQ(UiIsFullScreen(top), s.full);
        EXPECT_EQ(UiIsMaximized(top), s.maximized);
    }
    RECT r{};
    GetWindowRect(top, &r);
    EXPECT_EQ(r.left, 0);  // a top-level window's place is the window system's
    sizes.clear();
    UiInjectResize(top, 700, 500, true);  // same size: nothing to tell
    EXPECT_TRUE(sizes.empty());
    HWND child = CreateWindowA("cell", top, 0, 0, 10, 10, nullptr, nullptr);
    EXPECT_FALSE(UiSetFullScreen(child, true));
    DestroyWindow(top);
}

// Windows' order for a double click: down, up, double click, up; the test path delivers the
// double click like any mouse message, through "Static" windows to their parent.
TEST(UiGeometry, DoubleClickReachesTheWindowUnderTheStatic) {
    static std::vector<UINT> heard;
    heard.clear();
    HWND top = CreateWindowA("page", nullptr, 0, 0, 640, 480, nullptr, nullptr);
    HWND control = CreateWindowA("KV2Control", top, 0, 0, 320, 240, [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m >= WM_MOUSEMOVE && m <= WM_RBUTTONUP) heard.push_back(m);
        return 0;
    }, nullptr);
    HWND picture = CreateWindowA("Static", control, 0, 0, 320, 240, nullptr, nullptr);
    for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}) UiInjectMouse(picture, m, 0, 5, 5);
    EXPECT_EQ(heard, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
    DestroyWindow(top);
}

}  // namespace
