// A top-level window on GTK under Xvfb behaves like a desktop window: resizable, F11 toggles
// full screen, every new size reaches it as WM_SIZE, and a double click with a real mouse
// (XTest) arrives as Windows gives it. Screenshots (left in the build folder as
// resize_full.png and resize_small.png) show the window laid out at each size.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/ui.h"

// Xlib names its window type Window, as the platform does: renamed here.
#define Window XWindow
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Window

namespace {

struct Sized {
    WPARAM how;
    int width, height;
};
std::vector<Sized> sizes;
std::vector<UINT> clicks;
HWND cell = nullptr;

// The page lays its one cell out over its whole client area, as a container would.
LRESULT PageProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SIZE) {
        const int width = LOWORD(static_cast<uintptr_t>(lParam)), height = HIWORD(static_cast<uintptr_t>(lParam));
        sizes.push_back({wParam, width, height});
        if (cell) MoveWindow(cell, 0, 0, width, height, true);
    }
    return 0;
}

LRESULT CellProc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_LBUTTONDBLCLK) clicks.push_back(message);
    if (message == WM_PAINT) {
        // Blue, with a white frame one pixel inside the edges: a screenshot shows the size.
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(window, &ps);
        RECT r{};
        GetClientRect(window, &r);
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        FillRect(dc, &r, white);
        RECT inner{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
        FillRect(dc, &inner, blue);
        DeleteObject(white);
        DeleteObject(blue);
        EndPaint(window, &ps);
    }
    return 0;
}

GtkWindow* Toplevel(const char* title) {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) found = GTK_WINDOW(l->data);
    g_list_free(all);
    return found;
}

void Key(KeySym key) {
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const KeyCode code = XKeysymToKeycode(x, key);
    XTestFakeKeyEvent(x, code, True, 0);
    XTestFakeKeyEvent(x, code, False, 0);
    XFlush(x);
}

void Click(int screenX, int screenY) {
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XTestFakeMotionEvent(x, -1, screenX, screenY, 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    XFlush(x);
}

// Runs the window thread until WM_SIZE reported this size (or 3 s).
bool WaitForSize(int width, int height) {
    for (int i = 0; i < 60; ++i) {
        if (!sizes.empty() && sizes.back().width == width && sizes.back().height == height) return true;
        UiRunFor(0.05);
    }
    return false;
}

// The cell's pixels as the screen shows them: its bottom-right corner is white (the frame) and
// the pixel inside it blue, at whatever size the cell has.
void ExpectCellFillsTheWindow(HWND top, const char* shot, int width, int height) {
    ASSERT_TRUE(UiSaveScreenshot(top, shot));
    GdkPixbuf* p = gdk_pixbuf_new_from_file(shot, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(p), width);
    EXPECT_EQ(gdk_pixbuf_get_height(p), height);
    auto at = [&](int x, int y) {
        const guchar* q = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
        return RGB(q[0], q[1], q[2]);
    };
    EXPECT_EQ(at(width - 1, height - 1), RGB(255, 255, 255));
    EXPECT_EQ(at(width - 4, height - 4), RGB(0, 0, 255));
    EXPECT_EQ(at(width / 2, height / 2), RGB(0, 0, 255));
    g_object_unref(p);
}

TEST(GtkResize, ResizableFullScreenWmSizeAndDoubleClick) {
    ASSERT_TRUE(UiInit(false)) << "no display: run under xvfb-run";
    HWND top = CreateWindowA("page", nullptr, 0, 0, 640, 564, PageProc, nullptr);
    SetWindowTextA(top, "resize test");
    cell = CreateWindowA("cell", top, 0, 0, 640, 564, CellProc, nullptr);
    ShowWindow(top, SW_SHOW);
    UiRunFor(0.3);
    GtkWindow* gtkTop = Toplevel("resize test");
    ASSERT_NE(gtkTop, nullptr);
    EXPECT_TRUE(gtk_window_get_resizable(gtkTop));
    EXPECT_TRUE(sizes.empty());  // shown at its own size: nothing new to tell

    // F11: full screen (the Xvfb screen is 1280 x 1024), then back.
    gtk_window_present(gtkTop);
    UiRunFor(0.1);
    Key(XK_F11);
    EXPECT_TRUE(WaitForSize(1280, 1024)) << (sizes.empty() ? 0 : sizes.back().width);
    EXPECT_TRUE(UiIsFullScreen(top));
    RECT client{};
    GetClientRect(cell, &client);
    EXPECT_EQ(client.right, 1280);
    UiRunFor(0.2);
    ExpectCellFillsTheWindow(top, "resize_full.png", 1280, 1024);
    Key(XK_F11);
    EXPECT_TRUE(WaitForSize(640, 564));
    EXPECT_FALSE(UiIsFullScreen(top));

    // The window system resizes it (what dragging its corner does): WM_SIZE, new layout.
    gtk_window_resize(gtkTop, 400, 300);
    EXPECT_TRUE(WaitForSize(400, 300));
    UiRunFor(0.2);
    ExpectCellFillsTheWindow(top, "resize_small.png", 400, 300);
    // Code sets the size: one WM_SIZE, not a second one when GTK confirms it.
    sizes.clear();
    MoveWindow(top, 0, 0, 500, 400, true);
    UiRunFor(0.5);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].width, 500);

    // A double click with the mouse: down, up, double click, up; a third click starts again.
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(gtkTop)), &ox, &oy);
    clicks.clear();
    Click(ox + 50, oy + 50);
    Click(ox + 51, oy + 50);
    UiRunFor(0.2);
    Click(ox + 51, oy + 50);
    UiRunFor(0.6);  // past the double-click time
    Click(ox + 51, oy + 50);
    UiRunFor(0.2);
    EXPECT_EQ(clicks, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_LBUTTONDOWN,
                                         WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}));
    DestroyWindow(top);
}

}  // namespace
