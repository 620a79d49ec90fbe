// The drawing layer: the stretch, the R2_NOT band, lines, text placement, menus, WinExec.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/ui.h"

namespace {

struct Ink {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool Any() const { return right >= 0; }
};

// Bounding box of pixels that differ from background.
Ink InkOf(HDC dc, int w, int h, COLORREF background) {
    Ink ink;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (GetPixel(dc, x, y) != background) {
                ink.left = std::min(ink.left, x);
                ink.top = std::min(ink.top, y);
                ink.right = std::max(ink.right, x);
                ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

BITMAPINFOHEADER Info(int w, int h) {
    BITMAPINFOHEADER info{};
    info.biSize = 40;
    info.biWidth = w;
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    return info;
}

TEST(Stretch, BottomUpPictureIsShownUprightAndInvertedWithNotSrcCopy) {
    // 2 x 2 picture, bottom row first: bottom-left red, bottom-right green, top-left blue,
    // top-right white (bytes blue, green, red).
    const uint8_t bits[] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
    BITMAPINFOHEADER info = Info(2, 2);
    HDC dc = CreateMemoryDC(4, 4, 0);
    ASSERT_EQ(StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 2, 2, bits, &info, DIB_RGB_COLORS, SRCCOPY), 4);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 255));      // top-left: blue
    EXPECT_EQ(GetPixel(dc, 3, 1), RGB(255, 255, 255));  // top-right: white
    EXPECT_EQ(GetPixel(dc, 1, 3), RGB(255, 0, 0));      // bottom-left: red
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 255, 0));      // bottom-right: green
    StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 2, 2, bits, &info, DIB_RGB_COLORS, NOTSRCCOPY);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 0));
    EXPECT_EQ(GetPixel(dc, 1, 3), RGB(0, 255, 255));
    DeleteDC(dc);
}

// A picture at its own size is copied row by row (sixteen pixels at a time where the
// processor allows): odd widths, a left part cut off by the surface edge, and the inversion.
TEST(Stretch, OwnSizeRowsMatchThePixelByPixelRule) {
    for (int w : {1, 15, 16, 17, 37, 64}) {
        const int h = 3;
        std::vector<uint8_t> bits(static_cast<size_t>(w) * h * 3);
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>(i * 7 + 3);
        BITMAPINFOHEADER info = Info(w, h);
        for (int xDest : {0, -5, 3}) {
            for (uint32_t rop : {SRCCOPY, NOTSRCCOPY}) {
                HDC dc = CreateMemoryDC(w + 4, h, RGB(1, 2, 3));
                StretchDIBits(dc, xDest, 0, w, h, 0, 0, w, h, bits.data(), &info, DIB_RGB_COLORS, rop);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w + 4; ++x) {
                        const int sx = x - xDest;
                        COLORREF expected = RGB(1, 2, 3);
                        if (sx >= 0 && sx < w) {
                            const uint8_t* p = bits.data() + (static_cast<size_t>(h - 1 - y) * w + sx) * 3;
                            expected = RGB(p[2], p[1], p[0]);
                            if (rop == NOTSRCCOPY) expected ^= 0xFFFFFF;
                        }
                        ASSERT_EQ(GetPixel(dc, x, y), expected) << w << " wide at " << x << "," << y << " from " << xDest;
                    }
                DeleteDC(dc);
            }
        }
    }
}

// A picture at half its size (a grid cell) takes every second pixel, eight at a time where the
// processor allows: rows that end right after the last pixel taken, a source column offset,
// a destination cut by the surface edge, and the inversion.
TEST(Stretch, HalfSizeRowsMatchThePixelByPixelRule) {
    for (int w : {1, 7, 8, 9, 16, 17, 40}) {
        for (int extra : {0, 1}) {  // a source of 2w or 2w + 1 columns
            const int sourceWidth = 2 * w + extra, h = 4;
            std::vector<uint8_t> bits(static_cast<size_t>(sourceWidth) * h * 3);
            for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>(i * 11 + 5);
            BITMAPINFOHEADER info = Info(sourceWidth, h);
            for (int xDest : {0, -3, 2}) {
                for (int xSrc : {0, extra}) {
                    for (uint32_t rop : {SRCCOPY, NOTSRCCOPY}) {
                        HDC dc = CreateMemoryDC(w + 3, h / 2, RGB(1, 2, 3));
                        StretchDIBits(dc, xDest, 0, w, h / 2, xSrc, 0, 2 * w, h, bits.data(), &info, DIB_RGB_COLORS, rop);
                        for (int y = 0; y < h / 2; ++y)
                            for (int x = 0; x < w + 3; ++x) {
                                const int j = x - xDest;
                                COLORREF expected = RGB(1, 2, 3);
                                if (j >= 0 && j < w) {
                                    const int sx = xSrc + 2 * j, fromBottom = h - 1 - 2 * y;
                                    const uint8_t* p = bits.data() + (static_cast<size_t>(fromBottom) * sourceWidth + sx) * 3;
                                    expected = RGB(p[2], p[1], p[0]);
                                    if (rop == NOTSRCCOPY) expected ^= 0xFFFFFF;
                                }
                                ASSERT_EQ(GetPixel(dc, x, y), expected)
                                    << w << " from " << sourceWidth << " at " << x << "," << y << " xDest " << xDest
                                    << " xSrc " << xSrc;
                            }
                        DeleteDC(dc);
                    }
                }
            }
        }
    }
}

// A publish copies only the rows drawn since the last one, or swaps the buffers after a
// picture over the whole surface: after any mix of drawing calls (whole and partial pictures,
// fills, text, lines, inverted outlines, partly off the surface) the published picture is the
// drawn one, and what is read back is the drawn one too.
TEST(Publish, PublishedPictureIsTheDrawnOneAfterEveryKindOfDrawing) {
    HDC dc = CreateMemoryDC(64, 48, RGB(1, 2, 3));
    Surface* s = DcSurface(dc);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> bits(20 * 10 * 3);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>(i * 13 + 1);
    const BITMAPINFOHEADER info = Info(20, 10);
    HBRUSH brush = CreateSolidBrush(RGB(200, 10, 10));
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(0, 255, 0));
    SetBkMode(dc, OPAQUE);
    const std::function<void(int)> draws[] = {
        [&](int i) { StretchDIBits(dc, i - 10, i, 40, 20, 0, 0, 20, 10, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY); },
        [&](int i) { RECT r{i, 40 - i, i + 9, 52 - i}; FillRect(dc, &r, brush); },
        [&](int i) { TextOutA(dc, i, 30 - i, "Ag", 2); },
        [&](int i) { SelectObject(dc, pen); MoveToEx(dc, 0, i, nullptr); LineTo(dc, 63, 47 - i); },
        [&](int i) { SetROP2(dc, R2_NOT); SelectObject(dc, GetStockObject(NULL_BRUSH)); Rectangle(dc, i, i, i + 7, i + 30); SetROP2(dc, R2_COPYPEN); },
        [&](int i) { StretchDIBits(dc, 0, 0, 64, 48, 0, 0, 20, 10, bits.data(), &info, DIB_RGB_COLORS, i % 2 ? SRCCOPY : NOTSRCCOPY); },
    };
    // What the surface shows, read back pixel by pixel.
    auto drawn = [&] {
        std::vector<COLORREF> v;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) v.push_back(GetPixel(dc, x, y));
        return v;
    };
    auto published = [&] {
        std::vector<COLORREF> v;
        for (uint32_t p : s->presented) v.push_back(RGB((p >> 16) & 255, (p >> 8) & 255, p & 255));
        return v;
    };
    std::mt19937 random(5);
    for (int i = 0; i < 60; ++i) {
        const size_t which = random() % std::size(draws);
        draws[which](i % 25);
        if (random() % 3 != 0) {  // some drawings are published together
            const std::vector<COLORREF> before = drawn();
            GdiFlush(dc);
            ASSERT_TRUE(published() == before) << "after step " << i << " (drawing " << which << ")";
            ASSERT_TRUE(drawn() == before) << "read back after step " << i;
        }
    }
    SelectObject(dc, GetStockObject(BLACK_PEN));
    DeleteObject(pen);
    DeleteObject(brush);
    DeleteDC(dc);
}

TEST(Stretch, SourceOutsideThePictureLeavesTheDestinationAndBadArgumentsDrawNothing) {
    const uint8_t bits[] = {10, 20, 30};
    BITMAPINFOHEADER info = Info(1, 1);
    HDC dc = CreateMemoryDC(4, 1, RGB(1, 2, 3));
    // Source columns 0..3 of a 1-pixel-wide picture: only the first exists.
    StretchDIBits(dc, 0, 0, 4, 1, 0, 0, 4, 1, bits, &info, DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(30, 20, 10));
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(1, 2, 3));
    BITMAPINFOHEADER bad = Info(1, 1);
    bad.biBitCount = 32;
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 1, 0, 0, 1, 1, bits, &bad, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 1, 0, 0, 0, 1, bits, &info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 1, 0, 0, 1, 1, bits, &info, DIB_RGB_COLORS, 0x00EE0086), 0);
    // Far outside the surface: clipped, no crash.
    EXPECT_EQ(StretchDIBits(dc, -100000, -5, 1 << 30, 1 << 30, 0, 0, 1, 1, bits, &info, DIB_RGB_COLORS, SRCCOPY), 1);
    DeleteDC(dc);
}

TEST(Shapes, NotMixRectangleInvertsOnlyTheOutlineOnce) {
    HDC dc = CreateMemoryDC(10, 10, RGB(0, 0, 0));
    SetROP2(dc, R2_NOT);
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, 2, 2, 6, 7);
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(255, 255, 255));  // corner inverted once, not twice
    EXPECT_EQ(GetPixel(dc, 5, 6), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 3, 3), RGB(0, 0, 0));        // inside untouched
    EXPECT_EQ(GetPixel(dc, 6, 2), RGB(0, 0, 0));        // right edge excluded
    // A band one pixel wide.
    Rectangle(dc, 8, 0, 9, 5);
    EXPECT_EQ(GetPixel(dc, 8, 2), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 9, 2), RGB(0, 0, 0));
    DeleteDC(dc);
}

TEST(Shapes, LineLeavesOutItsEndPointAndUsesTheSelectedPen) {
    HDC dc = CreateMemoryDC(10, 3, RGB(0, 0, 0));
    HPEN pen = CreatePen(PS_SOLID, 0, RGB(0, 255, 0));
    HGDIOBJ old = SelectObject(dc, pen);
    EXPECT_FALSE(DeleteObject(pen));  // still selected
    MoveToEx(dc, 1, 1, nullptr);
    LineTo(dc, 5, 1);
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 4, 1), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 5, 1), RGB(0, 0, 0));
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(pen));
    DeleteDC(dc);
}

TEST(Text, PlacementFollowsFormatsAndLeadingNewlines) {
    ASSERT_TRUE(GdiFontAvailable()) << "fonts-dejavu-core is needed";
    const int w = 200, h = 120;
    TEXTMETRICA tm{};
    HDC probe = CreateMemoryDC(1, 1, 0);
    GetTextMetricsA(probe, &tm);
    DeleteDC(probe);
    ASSERT_GT(tm.tmHeight, 8);
    struct Case {
        const char* text;
        uint32_t format;
        int minLeft, maxRight, minTop, maxBottom;
    } cases[] = {
        {"AB", DT_LEFT, 0, 40, 0, tm.tmHeight},
        {"\n\nAB", DT_LEFT, 0, 40, 2 * tm.tmHeight, 3 * tm.tmHeight},
        {"AB", DT_RIGHT, w - 40, w - 1, 0, tm.tmHeight},
        {"AB", DT_CENTER, w / 2 - 20, w / 2 + 20, 0, tm.tmHeight},
        {"AB", DT_BOTTOM | DT_SINGLELINE, 0, 40, h - tm.tmHeight, h - 1},
    };
    for (const Case& c : cases) {
        HDC dc = CreateMemoryDC(w, h, RGB(0, 0, 0));
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, TRANSPARENT);
        RECT r{0, 0, w, h};
        DrawTextA(dc, c.text, -1, &r, c.format);
        Ink ink = InkOf(dc, w, h, RGB(0, 0, 0));
        ASSERT_TRUE(ink.Any()) << c.format;
        EXPECT_GE(ink.left, c.minLeft) << c.format;
        EXPECT_LE(ink.right, c.maxRight) << c.format;
        EXPECT_GE(ink.top, c.minTop) << c.format;
        EXPECT_LE(ink.bottom, c.maxBottom) << c.format;
        DeleteDC(dc);
    }
    // Centre and baseline: ink sits above y and around x.
    HDC dc = CreateMemoryDC(w, h, RGB(0, 0, 0));
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_CENTER | TA_BASELINE);
    TextOutA(dc, 100, 60, "HHHH", -1);
    Ink ink = InkOf(dc, w, h, RGB(0, 0, 0));
    EXPECT_LE(ink.bottom, 60);
    EXPECT_GE(ink.top, 60 - tm.tmAscent);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 100, 2);
    DeleteDC(dc);
}

// An opaque text background is filled only where the surface is: text that runs past the
// right edge must not wrap into the next rows, nor below the last one.
TEST(Text, OpaqueBackgroundStaysOnTheSurface) {
    ASSERT_TRUE(GdiFontAvailable()) << "fonts-dejavu-core is needed";
    const int w = 20, h = 20;
    HDC dc = CreateMemoryDC(w, h, RGB(255, 255, 255));
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(0, 0, 0));
    SetTextColor(dc, RGB(0, 0, 0));
    TextOutA(dc, 14, 2, "WWWWWW", -1);
    RECT r{-40, 12, 60, 40};
    DrawTextA(dc, "WWWWWWWWWW", -1, &r, DT_LEFT);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 14; ++x) ASSERT_EQ(GetPixel(dc, x, y), RGB(255, 255, 255)) << x << "," << y;
    DeleteDC(dc);
}

// A window being destroyed clears its surface's sink under the surface lock; a painter that
// published just before must not call the sink after that lock is let go.
std::atomic<int> sinkFoundLockFree{-1};
void ProbeSink(void* context) {
    auto* surface = static_cast<Surface*>(context);
    std::thread probe([surface] {
        bool free = surface->lock.try_lock();
        if (free) surface->lock.unlock();
        sinkFoundLockFree = free ? 1 : 0;
    });
    probe.join();
}

TEST(Surface, PresentCallsTheSinkWhileHoldingTheSurface) {
    std::shared_ptr<Surface> surface = SurfaceCreate(4, 4, 0);
    {
        std::lock_guard lock(surface->lock);
        surface->sink = ProbeSink;
        surface->sinkContext = surface.get();
    }
    SurfacePresent(surface.get());
    EXPECT_EQ(sinkFoundLockFree.load(), 0);
}

TEST(Menu, Resource210HasThePopupWithItsCommands) {
    HMENU menu = LoadMenuA(210);
    ASSERT_NE(menu, nullptr);
    HMENU popup = GetSubMenu(menu, 0);
    ASSERT_NE(popup, nullptr);
    for (uint32_t id : {213u, 211u, 212u, 224u, 225u, 229u}) EXPECT_EQ(GetMenuState(popup, id, MF_BYCOMMAND), 0u) << id;
    EXPECT_EQ(GetMenuState(popup, 226, MF_BYCOMMAND), 0xFFFFFFFFu);  // no item for areas 3 and 4
    EXPECT_EQ(CheckMenuItem(popup, 212, MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(GetMenuState(popup, 212, MF_BYCOMMAND), MF_CHECKED);
    EXPECT_EQ(LoadMenuA(999), nullptr);
    EXPECT_TRUE(DestroyMenu(menu));
}

std::vector<std::vector<std::string>> launched;
bool RecordLaunch(const std::vector<std::string>& arguments) {
    launched.push_back(arguments);
    return true;
}

TEST(WinExec, PaintProgramOpensThePictureWithTheDesktopViewerWithoutAShell) {
    setenv("KV2_ROOT", "/tmp/kv2root", 1);
    UiSetLaunchHookForTesting(RecordLaunch);
    launched.clear();
    EXPECT_GT(WinExec("mspaint.exe c:\\tmp\\webcam\\my pic; rm -rf x.jpg", SW_SHOW), 31u);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", "/tmp/kv2root/c/tmp/webcam/my pic; rm -rf x.jpg"}));
    EXPECT_EQ(WinExec("mspaint.exe", SW_SHOW), 2u);
    UiSetLaunchHookForTesting(nullptr);
}

}  // namespace
