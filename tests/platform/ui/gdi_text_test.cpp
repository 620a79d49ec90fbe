// Text of characters DejaVu Sans lacks: the CJK labels of dialog 228 come from the CJK
// fallback font, not as the missing-glyph box.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/gdi.h"

namespace {

// The pixels of text drawn white on black, and how many are lit.
std::vector<COLORREF> Render(const char* text, int* lit) {
    const int w = 40, h = 30;
    HDC dc = CreateMemoryDC(w, h, RGB(0, 0, 0));
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, 2, 2, text, -1);
    std::vector<COLORREF> pixels;
    *lit = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            pixels.push_back(GetPixel(dc, x, y));
            *lit += pixels.back() != RGB(0, 0, 0);
        }
    DeleteDC(dc);
    return pixels;
}

TEST(Text, CjkCharactersAreDrawnFromTheFallbackFontNotAsTheMissingGlyph) {
    ASSERT_TRUE(GdiFontAvailable()) << "fonts-dejavu-core is needed";
    int litMissing = 0, lit1 = 0, lit2 = 0;
    // U+10FFFD (a private-use code point) is in neither font: its picture is the box.
    const auto missing = Render("\xF4\x8F\xBF\xBD", &litMissing);
    const auto confirm = Render("\xE7\xA2\xBA", &lit1);  // 確
    const auto decide = Render("\xE5\xAE\x9A", &lit2);   // 定
    EXPECT_GT(lit1, 0);
    EXPECT_GT(lit2, 0);
    EXPECT_NE(confirm, missing) << "install fonts-wqy-microhei";
    EXPECT_NE(decide, missing);
    EXPECT_NE(confirm, decide);
}

}  // namespace
