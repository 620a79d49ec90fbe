// A control shown with video off and a background picture shows the picture at once, without
// anything invalidating its window: the first paint comes with showing. Headless and on GTK.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "control/ckv2.h"
#include "platform/os/files.h"
#include "platform/ui/gtk/ui_gtk.h"
#include "platform/ui/ui.h"

namespace {

COLORREF PixelAt(GdkPixbuf* p, int x, int y) {
    const guchar* q = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    return RGB(q[0], q[1], q[2]);
}

// A red picture where the control looks for its background picture (its default path).
void WriteBackgroundPicture() {
    static char root[] = "/tmp/kv2_first_paint_XXXXXX";
    static bool made = mkdtemp(root) != nullptr;
    ASSERT_TRUE(made);
    setenv("KV2_ROOT", root, 1);
    const std::string path = MapPath("c:\\tmp\\webcam\\empty.jpg");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    GdkPixbuf* red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
    gdk_pixbuf_fill(red, 0xFF0000FF);
    ASSERT_TRUE(gdk_pixbuf_save(red, path.c_str(), "jpeg", nullptr, "quality", "100", nullptr));
    g_object_unref(red);
}

void ShowControlAndExpectThePicture(const char* shot) {
    WriteBackgroundPicture();
    IKV2* k = nullptr;
    ASSERT_EQ(CKV2::Create(IID_IKV2, reinterpret_cast<void**>(&k)), S_OK);
    auto* control = static_cast<CKV2*>(k);
    control->put_video_on(0);
    HWND page = CreateWindowA("page", nullptr, 0, 0, 320, 240, nullptr, nullptr);
    RECT area{0, 0, 320, 240};
    ASSERT_EQ(control->InPlaceActivate(page, &area), S_OK);
    ShowWindow(page, SW_SHOW);
    UiRunFor(0.3);
    HWND controlWindow = GetWindow(page, GW_CHILD);
    ASSERT_TRUE(UiSaveScreenshot(controlWindow, shot));
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(shot, nullptr);
    ASSERT_NE(picture, nullptr);
    const COLORREF c = PixelAt(picture, 160, 120);
    EXPECT_GT(GetRValue(c), 240) << std::hex << c;
    EXPECT_LT(GetGValue(c), 16) << std::hex << c;
    EXPECT_LT(GetBValue(c), 16) << std::hex << c;
    g_object_unref(picture);
    control->InPlaceDeactivate();
    control->Release();
    DestroyWindow(page);
}

// Headless first: the back-end is chosen per test, with no windows left between them.
TEST(ControlFirstPaint, HeadlessShowsTheBackgroundPicture) {
    EXPECT_FALSE(UiInit(nullptr));
    ShowControlAndExpectThePicture("first_paint_headless.png");
}

TEST(ControlFirstPaint, ScreenShowsTheBackgroundPicture) {
    ASSERT_TRUE(UiInit(UiGtkBackend())) << "no display: run under xvfb-run";
    ShowControlAndExpectThePicture("first_paint_screen.png");
}

}  // namespace
