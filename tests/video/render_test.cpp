// The renderer on the headless surface: picture, zoom, rubber band, regions, texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "screen_fixture.h"
#include "state/view_state.h"
#include "video/render_overlay.h"

namespace {

// The window is 640 x 480 and the picture is bottom-up. Selection top 100 and bottom 250 give y =
// 480 - 250 = 230 and height 150. A 240-high picture halves this to 115 and 75. A 704 x 576
// picture scales by 1.1 and 1.2: x 110, width 220, y 276, height 180.
TEST(ZoomSource, SelectionBecomesPictureRectangle) {
    struct Case {
        RECT selection;
        int width, height, model;
        ZoomSource expected;
    } cases[] = {
        {{100, 100, 300, 250}, 640, 480, 0, {100, 230, 200, 150}},
        {{100, 100, 300, 250}, 640, 240, 0, {100, 115, 200, 75}},
        {{100, 100, 300, 250}, 640, 240, 8, {100, 115, 200, 75}},
        // A 704-wide picture stretched into the window: the selection is mapped to it, for
        // every model (view_mapping_test has the sizes).
        {{100, 100, 300, 250}, 704, 576, 8, {110, 276, 220, 180}},
        {{100, 100, 300, 250}, 704, 240, 8, {110, 115, 220, 75}},
    };
    for (const Case& c : cases) {
        ZoomSource z = ZoomSourceFromSelection(c.selection, {0, 0, 640, 480}, c.width, c.height);
        EXPECT_EQ(z.x, c.expected.x);
        EXPECT_EQ(z.y, c.expected.y);
        EXPECT_EQ(z.width, c.expected.width);
        EXPECT_EQ(z.height, c.expected.height);
    }
    // A source lying wholly outside 320 x 240 is rejected. One that overlaps is cut to 320 - 300 =
    // 20 wide and 240 - 200 = 40 high.
    ZoomSource outside{400, 300, 100, 100};
    EXPECT_FALSE(ZoomSourceClip(&outside, 320, 240));
    ZoomSource partly{300, 200, 100, 100};
    ASSERT_TRUE(ZoomSourceClip(&partly, 320, 240));
    EXPECT_EQ(partly.width, 20);
    EXPECT_EQ(partly.height, 40);
}

// A right or bottom before its start, or one above 65000 from a drag past the left or top, becomes
// start plus one (101). Values past the window are clamped to 640 and 480.
TEST(RubberBand, BackwardAndOutsideSelectionsAreCorrected) {
    const RECT r{0, 0, 640, 480};
    struct Case {
        RECT in, out;
    } cases[] = {
        {{100, 100, 50, 200}, {100, 100, 101, 200}},       // right left of left: one pixel wide
        {{100, 100, 65500, 200}, {100, 100, 101, 200}},    // dragged left of the window
        {{100, 100, 200, 65530}, {100, 100, 200, 101}},    // dragged above the window
        {{100, 100, 900, 700}, {100, 100, 640, 480}},      // beyond the window
        {{100, 100, 200, 50}, {100, 100, 200, 101}},
    };
    for (const Case& c : cases) {
        RECT s = c.in;
        CorrectSelection(&s, r);
        EXPECT_EQ(s.right, c.out.right);
        EXPECT_EQ(s.bottom, c.out.bottom);
    }
}

// Builds a 34-byte text record: length, line, placement, colour, then up to 30 text bytes.
// `length` can state more than the text holds.
std::array<uint8_t, 34> Item(const char* text, int line, int placement, int colour, int length = -1) {
    std::array<uint8_t, 34> item{};
    int n = length < 0 ? static_cast<int>(std::strlen(text)) : length;
    item[0] = static_cast<uint8_t>(n);
    item[1] = static_cast<uint8_t>(line);
    item[2] = static_cast<uint8_t>(placement);
    item[3] = static_cast<uint8_t>(colour);
    std::memcpy(item.data() + 4, text, std::min<size_t>(std::strlen(text), 30));
    return item;
}

TEST(TextItems, FlagsDecideWhichItemsAreDrawn) {
    // Flags in record order: right, status, LAN, E, MD, outline.
    struct Case {
        const char* text;
        int placement;
        uint8_t flags[6];
        bool drawn;
    } cases[] = {
        {"MD on Entry", 0, {0, 0, 0, 0, 1, 0}, false},  // "E" governs, not "MD"
        {"MD on Entry", 0, {0, 0, 0, 1, 0, 0}, true},
        {"LAN MD E", 0, {0, 0, 1, 0, 0, 0}, true},      // "LAN" governs whatever else
        {"LAN MD E", 0, {0, 0, 0, 1, 1, 0}, false},
        {"MD1", 0, {0, 0, 0, 0, 1, 0}, true},
        {"MD1", 0, {0, 0, 0, 0, 0, 0}, false},
        {"cam one", 0, {0, 0, 0, 0, 0, 0}, true},
        {"right", 1, {0, 0, 0, 0, 0, 0}, false},
        {"right", 1, {1, 0, 0, 0, 0, 0}, true},
        {"centre", 2, {0, 0, 0, 0, 0, 0}, true},
        {"other", 3, {1, 1, 1, 1, 1, 1}, false},
    };
    // Placement 3 is never drawn. Placement 1 needs the first flag, and placement 0 depends on
    // which of "LAN", "E" or "MD" the text contains.
    for (const Case& c : cases) {
        auto item = Item(c.text, 0, c.placement, 1);
        TextItemLayout layout;
        EXPECT_EQ(TextItemPrepare(item.data(), c.flags, &layout), c.drawn) << c.text << " " << c.placement;
    }
}

TEST(TextItems, OverlongLengthsAndLineNumbersAreLimited) {
    auto item = Item("0123456789012345678901234567890123", 9, 0, 9, 255);
    TextItemLayout layout;
    uint8_t flags[6]{};
    ASSERT_TRUE(TextItemPrepare(item.data(), flags, &layout));
    EXPECT_EQ(std::string(layout.text), "\n\n\n\n012345678901234567890123456789");
    EXPECT_FALSE(layout.setColour);
}

// The expected picture: what the same drawing calls give on a memory surface.
HDC Expected(ScreenFixture& f, uint32_t rop) {
    // Draws buffer 0 with the same raster operation as the renderer. The positive height makes it
    // bottom-up, and the transparent background lets text drawn on it match.
    HDC dc = CreateMemoryDC(640, 480, 0);
    BITMAPINFOHEADER info{};
    info.biSize = 40;
    info.biWidth = 640;
    info.biHeight = 480;
    info.biBitCount = 24;
    info.biPlanes = 1;
    StretchDIBits(dc, 0, 0, 640, 480, 0, 0, 640, 480, f.state->display->buffers[0], &info, DIB_RGB_COLORS, rop);
    SetBkMode(dc, TRANSPARENT);
    return dc;
}

// Counts the window pixels that differ from the reference; 0 means identical.
int Differences(ScreenFixture& f, HDC expected) {
    int n = 0;
    HDC dc = GetDC(f.window);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) n += GetPixel(dc, x, y) != GetPixel(expected, x, y);
    ReleaseDC(f.window, dc);
    return n;
}

TEST(Renderer, ThreadPaintShowsPictureAndStatusLine) {
    ScreenFixture f;
    StatusTextSet(f.state.get(), "fps=25");
    f.state->showText[kStatusLine] = 1;
    f.ThreadPaint();
    HDC expected = Expected(f, SRCCOPY);
    SetTextColor(expected, 0xFF0000);
    RECT r{0, 0, 640, 480};
    // The status line is the status text followed by the picture's width and height and a further
    // number.
    DrawOutlinedText(expected, false, "fps=25 640 480 1234", r, DT_BOTTOM | DT_SINGLELINE);
    EXPECT_EQ(Differences(f, expected), 0);
    DeleteDC(expected);
    // Because the picture is bottom-up, window row 0 shows picture row 479.
    EXPECT_EQ(f.Pixel(0, 0), ScreenFixture::PictureColour(0, 479));
}

// When stopping, the thread paint shows outlined "permission deny" in place of the status line.
// The later window paint shows the picture alone.
TEST(Renderer, StoppingShowsPermissionDenyAndWindowPaintHasNoStatusLine) {
    ScreenFixture f;
    f.state->showText[kStatusLine] = 1;
    f.state->showText[kOutline] = 1;
    f.state->stopping = 1;
    f.ThreadPaint();
    HDC expected = Expected(f, SRCCOPY);
    SetTextColor(expected, 0xFF0000);
    DrawOutlinedText(expected, true, "permission deny", {0, 0, 640, 480}, DT_BOTTOM | DT_SINGLELINE);
    EXPECT_EQ(Differences(f, expected), 0);
    DeleteDC(expected);

    RenderWindowPaint(f.state.get());
    HDC plain = Expected(f, SRCCOPY);
    EXPECT_EQ(Differences(f, plain), 0);
    DeleteDC(plain);
}

TEST(Renderer, SnapshotPaintIsInvertedAndCallsTheSnapshot) {
    ScreenFixture f;
    // The snapshot goes to the files root: the paint must have saved it.
    const std::filesystem::path folder = std::filesystem::path(std::getenv("KV2_ROOT")) / "c" / "tmp" / "webcam";
    std::filesystem::create_directories(folder);
    // Removing any earlier file means that its presence afterwards proves this paint wrote it.
    std::filesystem::remove(folder / "0snap.jpg");
    std::strcpy(f.state->cameraId, "snap");
    f.state->snapshotRequest = 1;
    RenderWindowPaint(f.state.get());
    EXPECT_TRUE(std::filesystem::exists(folder / "0snap.jpg"));
    EXPECT_EQ(f.state->snapshotRequest.load(), 0);
    // The snapshot paint draws the frame inverted and clears the request.
    HDC inverted = Expected(f, NOTSRCCOPY);
    EXPECT_EQ(Differences(f, inverted), 0);
    DeleteDC(inverted);
}

// The first paint only switches the finished selection to mode 1001 and clears the flag. The
// zoomed source appears from the second paint on.
TEST(Renderer, CompletedZoomSelectionIsShownFromTheNextPaintOn) {
    ScreenFixture f;
    VideoView* view = VideoViewOf(f.state.get());
    view->selection = {100, 100, 300, 250};
    f.state->viewMode = 1;
    f.state->viewFlag = 3;
    RenderWindowPaint(f.state.get());
    EXPECT_EQ(f.state->viewMode.load(), 1001);
    EXPECT_EQ(f.state->viewFlag.load(), 0);
    EXPECT_EQ(f.Pixel(0, 0), ScreenFixture::PictureColour(0, 479));  // still the whole picture
    RenderWindowPaint(f.state.get());
    EXPECT_EQ(f.state->viewMode.load(), 1001);
    // Source x 100, y 230, 200 x 150 stretched over 640 x 480: the top-left shows the top of
    // the source rectangle (row 379 from the bottom), the bottom-right its last pixel.
    EXPECT_EQ(f.Pixel(0, 0), ScreenFixture::PictureColour(100, 379));
    EXPECT_EQ(f.Pixel(639, 479), ScreenFixture::PictureColour(299, 230));
}

// On a 160 x 120 picture the scale is a quarter. x -200..300 becomes -50..75, clipped to 0..75,
// and bottom 470 becomes (480 - 470) / 4 = 2.5, truncated to row 2.
TEST(Renderer, ZoomOfASelectionOutsideASmallPictureIsClipped) {
    ScreenFixture f;
    f.SetPicture(160, 120);
    VideoView* view = VideoViewOf(f.state.get());
    // A captured drag that began left of the window: the left edge lies off the picture.
    view->selection = {-200, 400, 300, 470};
    f.state->viewMode = 1001;
    RenderWindowPaint(f.state.get());  // source x -50..75 clipped to 0..75, y 2 from the bottom
    EXPECT_EQ(f.Pixel(0, 479), ScreenFixture::PictureColour(0, 2));
}

// A backwards selection with bottom 65535 is corrected to 101 by 101 before the band is drawn. The
// band inverts the picture at its corner (100, 100).
TEST(Renderer, RubberBandAndMotionRegions) {
    ScreenFixture f;
    VideoView* view = VideoViewOf(f.state.get());
    view->selection = {100, 100, 50, 65535};
    f.state->viewMode = 2;
    f.state->viewFlag = 2;
    RenderWindowPaint(f.state.get());
    EXPECT_EQ(view->selection.right, 101);
    EXPECT_EQ(view->selection.bottom, 101);
    const COLORREF under = ScreenFixture::PictureColour(100, 379);
    EXPECT_EQ(f.Pixel(100, 100), ~under & 0xFFFFFF);

    // A green region (code 1) and one with an unknown colour drawn with the selected pen.
    f.state->viewFlag = 0;
    f.state->viewMode = 0;
    // Region records start at byte 136 of cameraInfo[0]. Bytes 2 to 9 hold x1, y1, x2, y2 as
    // little-endian 16-bit numbers.
    uint8_t* region = f.state->display->cameraInfo[0] + 136;
    const uint8_t green[10] = {1, 1, 10, 0, 30, 0, 20, 0, 40, 0};  // (10,30)-(20,40)
    std::memcpy(region, green, 10);
    RenderWindowPaint(f.state.get());
    // Pixels on the top and right edges are green, while the inside (15, 35) keeps the picture, so
    // only the outline is drawn.
    EXPECT_EQ(f.Pixel(15, 30), RGB(0, 255, 0));
    EXPECT_EQ(f.Pixel(20, 35), RGB(0, 255, 0));
    EXPECT_EQ(f.Pixel(15, 35), ScreenFixture::PictureColour(15, 444));
}

TEST(Renderer, TextItemOnLineTwoIsDrawnOnTheThirdTextLine) {
    ScreenFixture f;
    auto item = Item("HHH", 2, 0, 4);  // white
    std::memcpy(f.state->display->cameraInfo[0], item.data(), 34);
    f.SetPicture(640, 480);
    // On a black picture, the first non-black pixel from the top is the top of the text.
    std::memset(f.state->display->buffers[0], 0, 640 * 480 * 3);  // black picture
    RenderWindowPaint(f.state.get());
    TEXTMETRICA tm{};
    HDC dc = GetDC(f.window);
    GetTextMetricsA(dc, &tm);
    int top = -1;
    for (int y = 0; y < 480 && top < 0; ++y)
        for (int x = 0; x < 640; ++x)
            if (GetPixel(dc, x, y) != 0) {
                top = y;
                break;
            }
    ReleaseDC(f.window, dc);
    EXPECT_GE(top, 2 * tm.tmHeight);
    EXPECT_LT(top, 3 * tm.tmHeight);
}

// One thread paints nonstop while the main thread paints and changes the status text. Afterwards
// paintCounter is 0, so every paint that entered also left.
TEST(Renderer, TwoPaintersOfOneControlNeverDrawAtOnce) {
    ScreenFixture f;
    f.state->showText[kStatusLine] = 1;
    std::atomic<bool> run{true};
    std::thread painter([&] {
        HDC dc = GetDC(f.window);
        while (run) RenderThreadPaint(f.state.get(), dc);
        ReleaseDC(f.window, dc);
    });
    for (int i = 0; i < 20; ++i) {
        RenderWindowPaint(f.state.get());
        StatusTextSet(f.state.get(), i % 2 ? "fps=1" : "fps=2");
    }
    run = false;
    painter.join();
    EXPECT_EQ(VideoViewOf(f.state.get())->paintCounter.load(), 0);
}

}  // namespace
