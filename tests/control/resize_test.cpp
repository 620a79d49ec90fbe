// The control in a container that resizes it: the picture's window follows the control's
// window, the picture is stretched over the new size, and a double click on the picture
// reaches the container's window in its own coordinates.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "control/ckv2.h"
#include "platform/ui.h"
#include "state/control_state.h"
#include "video/render.h"

namespace {

struct Click {
    UINT message;
    int x, y;
};
std::vector<Click> pageClicks;

LRESULT PageProc(HWND, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_LBUTTONDBLCLK || message == WM_LBUTTONDOWN)
        pageClicks.push_back({message, LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam))});
    return 0;
}

// A front picture of one colour, as the decode thread leaves it.
void SetPicture(ControlState* s, int width, int height, uint8_t blue, uint8_t green, uint8_t red) {
    DisplayRecord* d = s->display.get();
    d->current = 0;
    BitmapInfoHeader& h = d->bitmap[0].info;
    h = {};
    h.size = 40;
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bitCount = 24;
    h.sizeImage = static_cast<uint32_t>(width * height * 3);
    for (int i = 0; i < width * height; ++i) {
        d->buffers[0][i * 3] = blue;
        d->buffers[0][i * 3 + 1] = green;
        d->buffers[0][i * 3 + 2] = red;
    }
}

TEST(ControlResize, ThePictureFillsWhateverTheControlsWindowIs) {
    IKV2* k = nullptr;
    ASSERT_EQ(CKV2::Create(IID_IKV2, reinterpret_cast<void**>(&k)), S_OK);
    auto* control = static_cast<CKV2*>(k);
    HWND page = CreateWindowA("page", nullptr, 0, 0, 1280, 1024, PageProc, nullptr);
    RECT cell{320, 0, 640, 240};
    ASSERT_EQ(control->InPlaceActivate(page, &cell), S_OK);
    ControlState* s = &control->State();
    HWND picture = s->window;
    ASSERT_NE(picture, nullptr);
    SetPicture(s, 704, 576, 0, 0, 255);  // red

    for (RECT to : {RECT{0, 0, 1280, 1024}, RECT{10, 20, 170, 140}, RECT{320, 0, 640, 240}}) {
        SCOPED_TRACE(to.right - to.left);
        ASSERT_EQ(control->SetObjectRects(&to, nullptr), S_OK);
        RECT client{};
        GetClientRect(picture, &client);
        EXPECT_EQ(client.right, to.right - to.left);
        EXPECT_EQ(client.bottom, to.bottom - to.top);
        RECT placed{};
        GetWindowRect(picture, &placed);
        EXPECT_EQ(placed.left, to.left);
        EXPECT_EQ(placed.top, to.top);
        RenderWindowPaint(s);
        HDC dc = GetDC(picture);
        EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
        EXPECT_EQ(GetPixel(dc, client.right - 1, client.bottom - 1), RGB(255, 0, 0));
        ReleaseDC(picture, dc);
    }
    EXPECT_EQ(control->SetObjectRects(nullptr, nullptr), E_INVALIDARG);

    // A double click on the picture: the page hears it where it happened in the page; the
    // control's own presses stay its own.
    pageClicks.clear();
    UiInjectMouse(picture, WM_LBUTTONDOWN, MK_LBUTTON, 7, 9);
    UiInjectMouse(picture, WM_LBUTTONUP, 0, 7, 9);
    UiInjectMouse(picture, WM_LBUTTONDBLCLK, MK_LBUTTON, 7, 9);
    UiInjectMouse(picture, WM_LBUTTONUP, 0, 7, 9);
    ASSERT_EQ(pageClicks.size(), 1u);
    EXPECT_EQ(pageClicks[0].message, WM_LBUTTONDBLCLK);
    EXPECT_EQ(pageClicks[0].x, 327);
    EXPECT_EQ(pageClicks[0].y, 9);

    control->InPlaceDeactivate();
    control->Release();
    DestroyWindow(page);
}

}  // namespace
