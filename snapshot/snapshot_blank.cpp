// The placeholder picture with its word drawn by the platform's text.
#include <cstring>
#include <new>

#include "jpeg/jpeg_encoder.h"
#include "platform/ui/gdi.h"
#include "snapshot/snapshot.h"

namespace {

constexpr int kBlankMaxWidth = 1600, kBlankMaxHeight = 1200;

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

// Draws text with its top-left corner at (x, y) from the top of a bottom-up picture: the
// text is rendered off screen, and every lit pixel of it sets the picture pixel to colour.
// Pixels outside the picture (and the bottom row, as the camera's viewers always left it)
// are not drawn.
void DrawTextOnPicture(uint8_t* pixels, int width, int height, const char* text, int x, int y,
                       COLORREF colour) {
    const int length = static_cast<int>(std::strlen(text));
    // A raster system font: one-bit glyphs, so that "lit" has one meaning.
    HFONT font = CreateFontA(12, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, NONANTIALIASED_QUALITY, 0x10, "System");
    HDC probe = CreateMemoryDC(1, 1, 0);
    HGDIOBJ old = SelectObject(probe, font);
    TEXTMETRICA metrics{};
    bool measured = GetTextMetricsA(probe, &metrics);
    SelectObject(probe, old);
    DeleteDC(probe);
    if (measured) {
        int textWidth = length * metrics.tmMaxCharWidth;
        int textHeight = metrics.tmHeight + metrics.tmExternalLeading;
        HDC dc = CreateMemoryDC(textWidth, textHeight, 0);
        old = SelectObject(dc, font);
        SetTextColor(dc, colour);
        SetBkMode(dc, TRANSPARENT);
        TextOutA(dc, 0, 0, text, length);
        for (int row = 0; row < textHeight; ++row) {
            int pictureRow = height - 1 - (y + row);  // counted from the bottom
            if (pictureRow < 1 || pictureRow > height - 1) continue;
            for (int column = 0; column < textWidth && x + column < width; ++column) {
                COLORREF lit = GetPixel(dc, column, row);
                if (lit == 0 || lit == CLR_INVALID || x + column < 0) continue;
                uint8_t* p = pixels + (static_cast<size_t>(pictureRow) * width + x + column) * 3;
                p[0] = GetBValue(colour);
                p[1] = GetGValue(colour);
                p[2] = GetRValue(colour);
            }
        }
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    DeleteObject(font);
}

}  // namespace

int MakeBlankPicture(int width, int height, std::vector<uint8_t>& image) {
    image.clear();
    if (width < 1 || height < 1 || width > kBlankMaxWidth || height > kBlankMaxHeight) return 0;
    const uint32_t pixelBytes = static_cast<uint32_t>(width) * height * 3;
    try {
        image.assign(54 + pixelBytes, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    uint8_t* h = image.data();
    h[0] = 'B';
    h[1] = 'M';
    PutLe32(h + 2, 54 + pixelBytes);  // file size; reserved words stay 0
    PutLe32(h + 10, 54);              // pixel offset
    PutLe32(h + 14, 40);              // information header
    PutLe32(h + 18, static_cast<uint32_t>(width));
    PutLe32(h + 22, static_cast<uint32_t>(height));  // positive: bottom-up
    PutLe16(h + 26, 1);                               // planes
    PutLe16(h + 28, 24);                              // bits per pixel; the rest stays 0
    DrawTextOnPicture(h + 54, width, height, "empty", 20, 50, RGB(255, 255, 255));
    return 1;
}

int MakeBlankJpeg(int width, int height, std::vector<uint8_t>& jpeg) {
    jpeg.clear();
    std::vector<uint8_t> blank;
    if (MakeBlankPicture(width, height, blank) != 1) return 0;
    EncodeBitmapToJpeg(blank.data() + 54, width, height, jpeg);
    return jpeg.empty() ? 0 : 1;
}
