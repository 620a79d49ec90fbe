// Device contexts over 32-bit surfaces (bytes blue, green, red, unused; rows top-down), with
// the drawing operations the control uses and their Windows numbers: the stretch of a 24-bit
// bottom-up picture, pens, lines, rectangles with the R2_NOT mix, text with glyphs from
// FreeType and the DejaVu Sans font. A window's surface comes with GetDC/BeginPaint
// (platform/ui.h); a memory surface with CreateMemoryDC. Every operation is safe on a null
// context (it does nothing and reports failure).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui_types.h"

constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c) { return static_cast<uint8_t>(c); }
constexpr uint8_t GetGValue(COLORREF c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t GetBValue(COLORREF c) { return static_cast<uint8_t>(c >> 16); }

// Pixels of a surface. A window's surface is shared by every context on it (the decode
// thread's and the window thread's), so drawing operations take its lock one at a time, and
// Present publishes a finished picture to whoever shows it (the GTK back-end).
struct Surface {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // width * height, 0x00RRGGBB (bytes B, G, R, X in memory)
    std::mutex lock;               // guards pixels, presented and the sink

    // Rows [dirtyTop, dirtyBottom) were drawn since the last publish (empty when equal): a
    // publish copies only those, so a small repaint (a label, a text line) costs its rows.
    int dirtyTop = 0, dirtyBottom = 0;
    // Every pixel was drawn anew since the last publish (a picture over the whole surface):
    // the publish swaps the two buffers instead of copying.
    bool covered = false;
    // After such a swap pixels holds an older picture and presented the drawn one, until the
    // next drawing (which first takes the drawn picture back unless it covers everything).
    bool behind = false;

    // The last published picture, and who wants to know of a new one.
    std::vector<uint32_t> presented;
    uint64_t presentedGeneration = 0;
    void (*sink)(void* context) = nullptr;  // called after each publish, lock held; must not wait
    void* sinkContext = nullptr;
};

// Every writer of pixels calls this under the lock before it reads or writes them, with the
// rows [top, bottom) it draws (rows outside the surface are ignored); whole: it draws every
// pixel of the surface without reading any.
inline void SurfaceTouched(Surface* s, int top, int bottom, bool whole = false) {
    if (s->behind) {
        if (!whole) s->pixels = s->presented;  // same size: no allocation
        s->behind = false;
    }
    if (whole) s->covered = true;
    top = top < 0 ? 0 : top;
    bottom = bottom > s->height ? s->height : bottom;
    if (top >= bottom) return;
    if (s->dirtyTop >= s->dirtyBottom) {
        s->dirtyTop = top;
        s->dirtyBottom = bottom;
        return;
    }
    if (top < s->dirtyTop) s->dirtyTop = top;
    if (bottom > s->dirtyBottom) s->dirtyBottom = bottom;
}
// Makes a surface of the given size, filled with fill. Sizes are clamped to 0..8192.
std::shared_ptr<Surface> SurfaceCreate(int width, int height, uint32_t fill);
// Gives the surface a new size, every pixel fill, the published picture too; contexts on it
// draw into the new size from now on. Sizes are clamped to 0..8192. Any thread.
void SurfaceResize(Surface* surface, int width, int height, uint32_t fill);
// Copies the drawn pixels to the published picture and tells the sink. Never waits for the
// sink's thread. Can't fail.
void SurfacePresent(Surface* surface);

// GDI objects: pens, brushes and fonts. Stock objects are never freed.
struct GdiObject;
using HGDIOBJ = GdiObject*;
using HPEN = GdiObject*;
using HBRUSH = GdiObject*;
using HFONT = GdiObject*;

constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4,
              NULL_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8, SYSTEM_FONT = 13,
              DEFAULT_GUI_FONT = 17;
constexpr int PS_SOLID = 0, PS_NULL = 5;

HGDIOBJ GetStockObject(int which);
// A solid pen; width 0 and 1 draw one pixel wide. Null when memory cannot be had.
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// A DejaVu Sans font. height < 0: em size in pixels; height > 0: cell height (ascent plus
// descent); 0: the default size. quality NONANTIALIASED_QUALITY (3) gives one-bit glyphs.
// The face name is recorded but every face is DejaVu Sans.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, uint32_t italic,
                  uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision,
                  uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily, const char* face);
constexpr uint32_t NONANTIALIASED_QUALITY = 3;
// Selects obj into the context and returns the object of the same kind it replaces.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);
// Frees a pen, brush or font that is not a stock object. Deleting an object that is still
// selected is refused (false), as on Windows.
bool DeleteObject(HGDIOBJ obj);

// Memory contexts: a context with a surface of its own (for pictures drawn off screen).
HDC CreateMemoryDC(int width, int height, COLORREF fill);
bool DeleteDC(HDC dc);
// The surface a context draws on (null for a null context).
Surface* DcSurface(HDC dc);
// Publishes what was drawn so far on a window context (see SurfacePresent). EndPaint and
// ReleaseDC publish too; a thread that keeps its context calls this after each picture.
bool GdiFlush(HDC dc);

// Modes.
constexpr int TRANSPARENT = 1, OPAQUE = 2;
constexpr int BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4;
constexpr int R2_BLACK = 1, R2_NOT = 6, R2_COPYPEN = 13, R2_WHITE = 16;
constexpr uint32_t SRCCOPY = 0x00CC0020, NOTSRCCOPY = 0x00330008;
constexpr uint32_t DIB_RGB_COLORS = 0;
constexpr uint32_t TA_LEFT = 0, TA_TOP = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24;
constexpr uint32_t DT_LEFT = 0, DT_CENTER = 1, DT_RIGHT = 2, DT_TOP = 0, DT_VCENTER = 4, DT_BOTTOM = 8,
                   DT_SINGLELINE = 0x20, DT_NOCLIP = 0x100;

COLORREF SetTextColor(HDC dc, COLORREF color);  // returns the old colour
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);
int SetStretchBltMode(HDC dc, int mode);
int SetROP2(HDC dc, int mode);
uint32_t SetTextAlign(HDC dc, uint32_t align);

// The picture description StretchDIBits reads: the 40-byte BITMAPINFOHEADER.
#pragma pack(push, 1)
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth, biHeight;
    uint16_t biPlanes, biBitCount;
    uint32_t biCompression, biSizeImage;
    int32_t biXPelsPerMeter, biYPelsPerMeter;
    uint32_t biClrUsed, biClrImportant;
};
#pragma pack(pop)

// Stretches the source rectangle (x from the left, y from the bottom of the picture) of a
// 24-bit picture onto the destination rectangle, nearest pixel, with SRCCOPY or NOTSRCCOPY.
// The picture is biWidth x |biHeight| pixels of 3 bytes, rows of exactly biWidth * 3 bytes,
// bottom-up when biHeight > 0; bits must hold that many bytes. Parts of the source rectangle
// outside the picture leave the destination as it was. Returns the number of lines drawn,
// 0 on bad arguments (other bit depths, empty rectangles, unknown raster operations).
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFOHEADER* info,
                  uint32_t usage, uint32_t rop);

bool MoveToEx(HDC dc, int x, int y, POINT* previous);
// Draws with the selected pen from the current position to (x, y), the end point excluded.
bool LineTo(HDC dc, int x, int y);
// Outline with the selected pen (right and bottom excluded), inside filled with the selected
// brush unless it is the null brush; the mix mode applies to the outline.
bool Rectangle(HDC dc, int left, int top, int right, int bottom);
bool FillRect(HDC dc, const RECT* rect, HBRUSH brush);
COLORREF GetPixel(HDC dc, int x, int y);  // CLR_INVALID outside the surface
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Text. Bytes are read as UTF-8 where they form it and as Latin-1 otherwise; control
// characters draw nothing.
bool TextOutA(HDC dc, int x, int y, const char* text, int length);
// Formats: DT_LEFT/DT_CENTER/DT_RIGHT, DT_BOTTOM with DT_SINGLELINE, DT_NOCLIP. Without
// DT_SINGLELINE a "\n" starts a new line. length -1: up to the NUL. Returns the height of
// the text drawn.
int DrawTextA(HDC dc, const char* text, int length, RECT* rect, uint32_t format);

struct TEXTMETRICA {
    int32_t tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading;
    int32_t tmAveCharWidth, tmMaxCharWidth;
};
bool GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
// Width and height of one line of text in the selected font.
bool GetTextExtentPoint32A(HDC dc, const char* text, int length, POINT* size);
// False when no font file could be loaded (text then draws nothing).
bool GdiFontAvailable();
