// A real GTK window under Xvfb: a worker thread paints into it, the GTK loop shows it, and
// the screenshot read back from the display has the painted pixels.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/ui/gdi.h"
#include "platform/ui/gtk/ui_gtk.h"
#include "platform/ui/ui.h"

namespace {

// Reads the pixel at (x, y) through the row stride and channel count, so it works whether or not
// the screenshot has an alpha channel, and takes its first three bytes as red, green and blue.
COLORREF PixelAt(GdkPixbuf* p, int x, int y) {
    const guchar* q = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    return RGB(q[0], q[1], q[2]);
}

TEST(GtkScreen, WorkerPaintReachesTheScreenAndTheScreenshot) {
    ASSERT_TRUE(UiInit(UiGtkBackend())) << "no display: run under xvfb-run";
    HWND top = CreateWindowA("smoke", nullptr, 0, 0, 320, 260, nullptr, nullptr);
    HWND child = CreateWindowA("Static", top, 0, 0, 320, 240, nullptr, nullptr);
    CreateButton(top, "Start", 0, 240, 80, 20, 1);
    ShowWindow(top, SW_SHOW);

    std::atomic<bool> run{true};
    // Every 20 ms until run is cleared, the worker paints the child black, its right half (x 160
    // to 320) red, and white text at (10, 10).
    std::thread worker([&] {
        HDC dc = GetDC(child);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        for (int frame = 0; run; ++frame) {
            RECT all{0, 0, 320, 240}, half{160, 0, 320, 240};
            FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            FillRect(dc, &half, red);
            SetTextColor(dc, RGB(255, 255, 255));
            SetBkMode(dc, TRANSPARENT);
            TextOutA(dc, 10, 10, "frame", -1);
            GdiFlush(dc);  // never waits for the GTK thread
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        DeleteObject(red);
        ReleaseDC(child, dc);
    });
    // Half a second of the GTK loop shows the window and the worker's frames; the worker is
    // stopped and joined before the screenshot is taken.
    UiRunFor(0.5);
    run = false;
    worker.join();

    const char* path = "gtk_smoke.png";
    ASSERT_TRUE(UiSaveScreenshot(child, path));
    GError* error = nullptr;
    GdkPixbuf* shot = gdk_pixbuf_new_from_file(path, &error);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(shot), 320);
    EXPECT_EQ(gdk_pixbuf_get_height(shot), 240);
    // (100, 200) lies in the black left half and (250, 200) in the red right half, both below the
    // text.
    EXPECT_EQ(PixelAt(shot, 100, 200), RGB(0, 0, 0));
    EXPECT_EQ(PixelAt(shot, 250, 200), RGB(255, 0, 0));
    // More than 20 non-black pixels in the box from (5, 5) to (60, 30) show the text was drawn.
    int text = 0;
    for (int y = 5; y < 30; ++y)
        for (int x = 5; x < 60; ++x) text += PixelAt(shot, x, y) != RGB(0, 0, 0);
    EXPECT_GT(text, 20);
    g_object_unref(shot);
    DestroyWindow(top);
}

}  // namespace
