// What the user drew hits the picture whatever the sizes: zoom and motion areas map the
// selection from the window to the picture, and the camera's regions and text items are drawn
// in proportion to the window. Each case selects the same part of the scene; the expected
// values are the 640 x 480 results carried over to the picture.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "screen_fixture.h"
#include "state/frame_queue.h"
#include "state/view_state.h"
#include "video/pointer.h"
#include "video/render_overlay.h"

namespace {

struct Size {
    int width, height;
};
constexpr Size kWindows[] = {{640, 480}, {320, 240}};

// A rectangle given for the 640 x 480 window, in window w.
RECT InWindow(RECT r, Size w) {
    return {r.left * w.width / 640, r.top * w.height / 480, r.right * w.width / 640, r.bottom * w.height / 480};
}

TEST(ViewMapping, ZoomSourceIsThePictureUnderTheSelection) {
    struct Case {
        Size picture;
        ZoomSource expected;  // for (100, 100)-(300, 250) of the 640 x 480 window
    } cases[] = {
        {{640, 480}, {100, 230, 200, 150}},  // the selection itself
        {{640, 240}, {100, 115, 200, 75}},   // half-height: y and height halved
        {{704, 576}, {110, 276, 220, 180}},
    };
    for (const Case& c : cases)
        for (Size w : kWindows) {
            SCOPED_TRACE(std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height) + " in " +
                         std::to_string(w.width));
            const RECT r{0, 0, w.width, w.height};
            ZoomSource z = ZoomSourceFromSelection(InWindow({100, 100, 300, 250}, w), r, c.picture.width,
                                                   c.picture.height);
            EXPECT_EQ(z.x, c.expected.x);
            EXPECT_EQ(z.y, c.expected.y);
            EXPECT_EQ(z.width, c.expected.width);
            EXPECT_EQ(z.height, c.expected.height);
        }
    // Odd values in the half-height case come out as the halving towards zero.
    ZoomSource odd = ZoomSourceFromSelection({101, 101, 301, 251}, {0, 0, 640, 480}, 640, 240);
    EXPECT_EQ(odd.y, 229 / 2);
    EXPECT_EQ(odd.height, 150 / 2);
    ZoomSource empty = ZoomSourceFromSelection({1, 1, 5, 5}, {0, 0, 0, 0}, 640, 480);
    EXPECT_FALSE(ZoomSourceClip(&empty, 640, 480));
}

TEST(ViewMapping, CameraItemsScaleWithTheWindow) {
    EXPECT_EQ(TextItemEmPixels(13, {0, 0, 640, 480}), 13);
    EXPECT_EQ(TextItemEmPixels(13, {0, 0, 320, 240}), 7);
    EXPECT_EQ(TextItemEmPixels(13, {0, 0, 1280, 960}), 26);
    EXPECT_EQ(TextItemEmPixels(13, {0, 0, 1280, 480}), 13);  // the smaller ratio
    EXPECT_EQ(TextItemEmPixels(13, {0, 0, 100, 60}), 7);     // never below legible
}

// A control in a window of the given size, with its own window taking the mouse as in the
// container, and room for queued commands.
struct Control {
    ScreenFixture f;
    HWND own = nullptr;
    static inline ControlState* current = nullptr;

    static LRESULT OwnProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        PointerMessage(current, window, message, wParam, lParam);
        return 0;
    }
    Control(Size window, Size picture) : f(window.width, window.height) {
        current = f.state.get();
        own = CreateWindowA("KV2Control", nullptr, 0, 0, window.width, window.height, OwnProc, nullptr);
        DestroyWindow(f.window);
        f.window = CreateWindowA("Static", own, 0, 0, window.width, window.height, nullptr, nullptr);
        f.state->window = f.window;
        f.state->videoOn = 1;
        f.state->command.queue = FrameQueueCreate(10);
        f.state->md1Sensitivity = f.state->md2Sensitivity = 15;
        f.SetPicture(picture.width, picture.height);
    }
    ~Control() {
        FrameQueueDestroy(&f.state->command.queue);
        DestroyWindow(own);
        f.window = nullptr;
    }
    void Drag(RECT r) {
        UiInjectMouse(f.window, WM_LBUTTONDOWN, MK_LBUTTON, r.left, r.top);
        UiInjectMouse(f.window, WM_MOUSEMOVE, MK_LBUTTON, r.right, r.bottom);
        UiInjectMouse(f.window, WM_LBUTTONUP, 0, r.right, r.bottom);
    }
};

TEST(ViewMapping, ADragZoomsIntoWhatItSurrounds) {
    struct Case {
        Size picture;
        int x0, rowTop, x1, rowBottom;  // picture pixels shown at the window's corners
    } cases[] = {
        {{640, 480}, 100, 379, 299, 230},
        {{640, 240}, 100, 189, 299, 115},
        {{704, 576}, 110, 455, 329, 276},
    };
    for (const Case& c : cases)
        for (Size w : kWindows) {
            SCOPED_TRACE(std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height) + " in " +
                         std::to_string(w.width));
            Control k(w, c.picture);
            ZoomToggle(k.f.state.get());
            k.Drag(InWindow({100, 100, 300, 250}, w));
            RenderWindowPaint(k.f.state.get());
            RenderWindowPaint(k.f.state.get());
            ASSERT_EQ(k.f.state->viewMode.load(), 1001);
            EXPECT_EQ(k.f.Pixel(0, 0), ScreenFixture::PictureColour(c.x0, c.rowTop));
            EXPECT_EQ(k.f.Pixel(w.width - 1, w.height - 1), ScreenFixture::PictureColour(c.x1, c.rowBottom));
        }
}

TEST(ViewMapping, AMotionAreaIsSentInPictureCoordinates) {
    struct Case {
        Size picture;
        int model;
        const char* line;  // for (100, 80)-(300, 200) of the 640 x 480 window, area 1
    } cases[] = {
        {{640, 480}, 1, "kv450-md 0000 0015 0100 0080 0300 0200 \r\n\r\n"},
        {{640, 480}, 8, "kv450-md 0000 0015 0050 0040 0150 0100 \r\n\r\n"},  // the camera's half grid
        {{640, 240}, 1, "kv450-md 0000 0015 0100 0040 0300 0100 \r\n\r\n"},
        {{704, 576}, 1, "kv450-md 0000 0015 0110 0096 0330 0240 \r\n\r\n"},
        {{704, 576}, 8, "kv450-md 0000 0015 0055 0048 0165 0120 \r\n\r\n"},
    };
    for (const Case& c : cases)
        for (Size w : kWindows) {
            SCOPED_TRACE(std::string(c.line, 38) + " in " + std::to_string(w.width));
            Control k(w, c.picture);
            k.f.state->cameraModel = static_cast<uint16_t>(c.model);
            SelectMotionArea(k.f.state.get(), 1);
            k.Drag(InWindow({100, 80, 300, 200}, w));
            k.f.ThreadPaint();  // the selection is complete
            k.f.ThreadPaint();  // and carried out
            EXPECT_EQ(k.f.state->viewMode.load(), 0);
            EXPECT_STREQ(k.f.state->command.slots[0], c.line);
        }
}

TEST(ViewMapping, RegionsAreDrawnOverTheirPartOfThePicture) {
    for (Size picture : {Size{640, 480}, Size{704, 576}, Size{640, 240}})
        for (Size w : kWindows) {
            SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height) + " in " +
                         std::to_string(w.width));
            ScreenFixture f(w.width, w.height);
            f.SetPicture(picture.width, picture.height);
            std::memset(f.state->display->buffers[0], 0, static_cast<size_t>(picture.width) * picture.height * 3);
            // A green region over the picture's second eighth to third eighth both ways.
            uint8_t* region = f.state->display->cameraInfo[0] + 136;
            const int l = picture.width / 8, t = picture.height / 8, r = picture.width * 3 / 8, b = picture.height * 3 / 8;
            const uint8_t green[10] = {1, 1, uint8_t(l), uint8_t(l >> 8), uint8_t(t), uint8_t(t >> 8),
                                       uint8_t(r), uint8_t(r >> 8), uint8_t(b), uint8_t(b >> 8)};
            std::memcpy(region, green, 10);
            RenderWindowPaint(f.state.get());
            const RECT at = InWindow({80, 60, 240, 180}, w);
            EXPECT_EQ(f.Pixel((at.left + at.right) / 2, at.top), RGB(0, 255, 0));
            EXPECT_EQ(f.Pixel(at.right, (at.top + at.bottom) / 2), RGB(0, 255, 0));
            EXPECT_EQ(f.Pixel((at.left + at.right) / 2, at.bottom), RGB(0, 255, 0));
            EXPECT_EQ(f.Pixel(at.left, (at.top + at.bottom) / 2), RGB(0, 255, 0));
            EXPECT_EQ(f.Pixel((at.left + at.right) / 2, (at.top + at.bottom) / 2), 0u);
        }
}

// The ink of a white date item on a black picture: its bounding box in the window.
RECT DateInk(Size w) {
    ScreenFixture f(w.width, w.height);
    std::memset(f.state->display->buffers[0], 0, 640 * 480 * 3);
    const char* date = "2026-12-13 07:39:12";
    uint8_t* item = f.state->display->cameraInfo[0];
    item[0] = static_cast<uint8_t>(std::strlen(date));
    item[1] = 1;  // second line
    item[2] = 0;  // left
    item[3] = 4;  // white
    std::memcpy(item + 4, date, std::strlen(date));
    RenderWindowPaint(f.state.get());
    RECT ink{w.width, w.height, -1, -1};
    for (int y = 0; y < w.height; ++y)
        for (int x = 0; x < w.width; ++x)
            if (f.Pixel(x, y) != 0) {
                ink.left = std::min<int>(ink.left, x);
                ink.top = std::min<int>(ink.top, y);
                ink.right = std::max<int>(ink.right, x + 1);
                ink.bottom = std::max<int>(ink.bottom, y + 1);
            }
    return ink;
}

TEST(ViewMapping, TheDateKeepsItsPlaceAndProportionInAGridCell) {
    const RECT full = DateInk({640, 480});
    const RECT cell = DateInk({320, 240});
    ASSERT_GT(full.right, full.left);
    ASSERT_GT(cell.right, cell.left);
    // Half the window: about half the width, height and distance from the top (glyphs of a
    // smaller size round differently, hence the margins).
    const int fullWidth = full.right - full.left, cellWidth = cell.right - cell.left;
    EXPECT_NEAR(cellWidth * 2, fullWidth, fullWidth / 6);
    EXPECT_NEAR((cell.bottom - cell.top) * 2, full.bottom - full.top, 4);
    EXPECT_NEAR(cell.top * 2, full.top, 4);
    EXPECT_LT(cell.right, 320 / 2);
}

}  // namespace
