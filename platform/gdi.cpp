// Device contexts, objects, the picture stretch and line drawing.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/gdi_internal.h"

namespace {

// Keeps only the 24 colour bits, so the top byte of every stored pixel and colour stays zero and
// the R2_NOT and NOTSRCCOPY inversions flip colour bits only.
constexpr uint32_t kRgbMask = 0x00FFFFFF;

// Surface pixels are 0x00RRGGBB; COLORREF is 0x00BBGGRR.
inline uint32_t PixelFromColor(COLORREF c) {
    // Swaps the red and blue bytes: RGB(255, 0, 0) is 0x000000FF as a COLORREF and becomes the
    // pixel 0x00FF0000.
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}
// The inverse of PixelFromColor, so a colour drawn and read back with GetPixel comes back
// unchanged.
inline COLORREF ColorFromPixel(uint32_t p) { return RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)); }

// The stock flag makes DeleteObject report success without freeing, so a stock handle stays valid
// for every context that holds it.
GdiObject* MakeStock(GdiObject::Kind kind, COLORREF color, bool null) {
    auto* o = new GdiObject;
    o->kind = kind;
    o->stock = true;
    o->color = color;
    o->null = null;
    return o;
}

struct StockObjects {
    // Indexed by the stock constants; slots with no constant (9 to 12 and 14 to 16) stay null, and
    // GetStockObject returns null for them.
    GdiObject* objects[18]{};
    StockObjects() {
        using K = GdiObject::Kind;
        objects[WHITE_BRUSH] = MakeStock(K::Brush, RGB(255, 255, 255), false);
        objects[LTGRAY_BRUSH] = MakeStock(K::Brush, RGB(192, 192, 192), false);
        objects[GRAY_BRUSH] = MakeStock(K::Brush, RGB(128, 128, 128), false);
        objects[DKGRAY_BRUSH] = MakeStock(K::Brush, RGB(64, 64, 64), false);
        objects[BLACK_BRUSH] = MakeStock(K::Brush, RGB(0, 0, 0), false);
        objects[NULL_BRUSH] = MakeStock(K::Brush, 0, true);
        objects[WHITE_PEN] = MakeStock(K::Pen, RGB(255, 255, 255), false);
        objects[BLACK_PEN] = MakeStock(K::Pen, RGB(0, 0, 0), false);
        objects[NULL_PEN] = MakeStock(K::Pen, 0, true);
        objects[SYSTEM_FONT] = MakeStock(K::Font, 0, false);
        objects[DEFAULT_GUI_FONT] = MakeStock(K::Font, 0, false);
        // The GUI font gets an 11-pixel em; the system font keeps the em size a new GdiObject
        // starts with.
        objects[DEFAULT_GUI_FONT]->font.emPixels = 11;
    }
};

StockObjects& Stock() {
    // A function-local static is built once even when several threads ask at once, and because it
    // is never destroyed, handles stay usable during static destruction.
    static StockObjects* stock = new StockObjects;  // never freed: stock objects outlive everything
    return *stock;
}

// Applies the mix mode to one pixel.
inline void Plot(Surface* s, int x, int y, int rop2, uint32_t pixel) {
    // Each pixel is clipped here, so callers may pass any coordinates, including ones far off the
    // surface.
    if (x < 0 || y < 0 || x >= s->width || y >= s->height) return;
    // Marks the row dirty before the write; this also restores the drawn picture into pixels when
    // the surface is behind after a swap.
    SurfaceTouched(s, y, y + 1);
    uint32_t& d = s->pixels[static_cast<size_t>(y) * s->width + x];
    // Only R2_NOT, R2_BLACK and R2_WHITE are special; any other mode, R2_COPYPEN included, writes
    // the pen colour. R2_NOT turns 0x00123456 into 0x00EDCBA9.
    switch (rop2) {
    case R2_NOT: d = ~d & kRgbMask; break;
    case R2_BLACK: d = 0; break;
    case R2_WHITE: d = kRgbMask; break;
    default: d = pixel; break;
    }
}

void PlotPen(Surface* s, const GdiObject* pen, int rop2, int x, int y) {
    uint32_t p = PixelFromColor(pen->color);
    // Widths 0 and 1 are one pixel; CreatePen clamps widths to at least 1.
    if (pen->width <= 1) {
        Plot(s, x, y, rop2, p);
        return;
    }
    // A wider pen stamps a width-by-width square. Width 3 covers offsets -1..1, centred. Width 4
    // covers -2..1, one pixel more up and left.
    int half = pen->width / 2;
    for (int dy = -half; dy < pen->width - half; ++dy)
        for (int dx = -half; dx < pen->width - half; ++dx) Plot(s, x + dx, y + dy, rop2, p);
}

}  // namespace

std::shared_ptr<Surface> SurfaceCreate(int width, int height, uint32_t fill) {
    // Sizes are clamped before allocating, so a huge or negative request gives at most 8192 x 8192
    // or an empty surface.
    auto s = std::make_shared<Surface>();
    s->width = std::clamp(width, 0, 8192);
    s->height = std::clamp(height, 0, 8192);
    s->pixels.assign(static_cast<size_t>(s->width) * s->height, fill);
    // The published picture starts as a copy, so both buffers have the same size; SurfaceTouched
    // and the swap in SurfacePresent rely on that.
    s->presented = s->pixels;
    return s;
}

void SurfaceResize(Surface* s, int width, int height, uint32_t fill) {
    if (!s) return;
    // Other threads may be drawing on the same surface, so the buffers are replaced only under its
    // lock.
    std::lock_guard lock(s->lock);
    s->width = std::clamp(width, 0, 8192);
    s->height = std::clamp(height, 0, 8192);
    s->pixels.assign(static_cast<size_t>(s->width) * s->height, fill);
    s->presented = s->pixels;
    // Both buffers are brand new, so the dirty rows and the covered and behind states from the old
    // size no longer apply.
    s->dirtyTop = s->dirtyBottom = 0;
    s->covered = s->behind = false;
    // The generation moves on so whoever shows the picture sees the new size.
    ++s->presentedGeneration;
}

void SurfacePresent(Surface* s) {
    if (!s) return;
    // The sink is told under the lock: a window being destroyed clears it under the same
    // lock and then frees what the context points to. The sink never waits for its thread.
    std::lock_guard lock(s->lock);
    // Every pixel was redrawn, so swapping the buffers publishes without a copy; pixels now holds
    // the older picture, and behind makes the next partial drawing copy the published one back
    // first.
    if (s->covered) {
        std::swap(s->pixels, s->presented);
        s->behind = true;
        s->covered = false;
        s->dirtyTop = s->dirtyBottom = 0;
    } else if (s->dirtyTop < s->dirtyBottom) {
        // Only the dirty rows are copied. Rows 10 to 12 of a 640-wide surface copy 1280 pixels.
        const size_t from = static_cast<size_t>(s->dirtyTop) * s->width, to = static_cast<size_t>(s->dirtyBottom) * s->width;
        std::copy(s->pixels.begin() + static_cast<std::ptrdiff_t>(from), s->pixels.begin() + static_cast<std::ptrdiff_t>(to),
                  s->presented.begin() + static_cast<std::ptrdiff_t>(from));
        s->dirtyTop = s->dirtyBottom = 0;
    }
    // The generation moves on even when nothing was drawn since the last publish.
    ++s->presentedGeneration;
    if (s->sink) s->sink(s->sinkContext);
}

HDC DcCreate(std::shared_ptr<Surface> surface, HWND window, bool memory) {
    // Returns null rather than throwing when memory runs out.
    auto* dc = new (std::nothrow) DeviceContext;
    if (!dc) return nullptr;
    dc->surface = std::move(surface);
    dc->window = window;
    dc->memory = memory;
    // Each new context starts with a black pen, a white brush and the system font, so every slot
    // holds an object and their selected counts go up.
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    return dc;
}

void DcDestroy(HDC dc) {
    if (!dc) return;
    // Releases the three selections so those objects can be deleted afterwards; the context's hold
    // on the surface ends with the delete.
    for (HGDIOBJ o : {dc->pen, dc->brush, dc->font})
        if (o) --o->selected;
    delete dc;
}

HGDIOBJ GetStockObject(int which) {
    // Only the 18 stock slots are valid; other values give null.
    if (which < 0 || which >= 18) return nullptr;
    return Stock().objects[which];
}

HPEN CreatePen(int style, int width, COLORREF color) {
    auto* o = new (std::nothrow) GdiObject;
    if (!o) return nullptr;
    o->kind = GdiObject::Kind::Pen;
    o->null = style == PS_NULL;
    // Widths are clamped to 1..64, so 0 draws like 1 and a huge width cannot make PlotPen loop
    // over millions of pixels.
    o->width = std::clamp(width, 1, 64);
    // The top byte is dropped so it never reaches the surface.
    o->color = color & kRgbMask;
    return o;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto* o = new (std::nothrow) GdiObject;
    if (!o) return nullptr;
    o->kind = GdiObject::Kind::Brush;
    o->color = color & kRgbMask;
    return o;
}

HFONT CreateFontA(int height, int, int, int, int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                  uint32_t, uint32_t quality, uint32_t, const char*) {
    auto* o = new (std::nothrow) GdiObject;
    if (!o) return nullptr;
    o->kind = GdiObject::Kind::Font;
    // DejaVu Sans: ascent 1901 and descent 483 of 2048 units, so a cell is 2384/2048 em.
    if (height < 0) o->font.emPixels = -height;
    else if (height > 0) o->font.emPixels = (height * 2048 + 1192) / 2384;
    // A negative height is the em size itself. A positive one is a cell height, converted with
    // rounding (1192 is half of 2384): 24 gives (49152 + 1192) / 2384 = 21 pixels. Zero keeps the
    // starting value. The clamp then bounds the em to 1..512, so -1000 becomes 512.
    o->font.emPixels = std::clamp(o->font.emPixels, 1, 512);
    // Only quality 3 gives one-bit glyphs; every other quality is antialiased.
    o->font.mono = quality == NONANTIALIASED_QUALITY;
    return o;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) {
    if (!dc || !obj) return nullptr;
    // Any kind other than pen or brush goes to the font slot.
    HGDIOBJ* slot = obj->kind == GdiObject::Kind::Pen ? &dc->pen
                  : obj->kind == GdiObject::Kind::Brush ? &dc->brush : &dc->font;
    HGDIOBJ old = *slot;
    // The count goes up before the old one goes down, so selecting the object already selected
    // leaves its count unchanged.
    ++obj->selected;
    if (old) --old->selected;
    *slot = obj;
    return old;
}

bool DeleteObject(HGDIOBJ obj) {
    if (!obj) return false;
    // Stock objects report success but are never freed.
    if (obj->stock) return true;
    // An object still selected in some context is refused, so no context is left pointing at freed
    // memory.
    if (obj->selected > 0) return false;
    delete obj;
    return true;
}

HDC CreateMemoryDC(int width, int height, COLORREF fill) {
    // The COLORREF fill is converted to surface pixel order first.
    return DcCreate(SurfaceCreate(width, height, PixelFromColor(fill)), nullptr, true);
}

bool DeleteDC(HDC dc) {
    // Only memory contexts are deleted here; window contexts are refused.
    if (!dc || !dc->memory) return false;
    DcDestroy(dc);
    return true;
}

Surface* DcSurface(HDC dc) { return dc ? dc->surface.get() : nullptr; }

bool GdiFlush(HDC dc) {
    if (!dc) return false;
    SurfacePresent(dc->surface.get());
    return true;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->textColor;
    // Colour setters mask to 24 bits and return the previous value, or CLR_INVALID for a null
    // context.
    dc->textColor = color & kRgbMask;
    return old;
}
COLORREF GetTextColor(HDC dc) { return dc ? dc->textColor : CLR_INVALID; }
COLORREF SetBkColor(HDC dc, COLORREF color) {
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->bkColor;
    dc->bkColor = color & kRgbMask;
    return old;
}
int SetBkMode(HDC dc, int mode) {
    // Only TRANSPARENT and OPAQUE are accepted; 0 reports a bad mode or a null context.
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    return std::exchange(dc->bkMode, mode);
}
int SetStretchBltMode(HDC dc, int mode) {
    // Accepts modes 1..4 only; 0 means refused.
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    return std::exchange(dc->stretchMode, mode);
}
int SetROP2(HDC dc, int mode) {
    // Mix modes 1..16 are accepted, though only three of them draw differently in Plot.
    if (!dc || mode < 1 || mode > 16) return 0;
    return std::exchange(dc->rop2, mode);
}
uint32_t SetTextAlign(HDC dc, uint32_t align) {
    // All bits set is the failure value for a null context.
    if (!dc) return 0xFFFFFFFF;
    return std::exchange(dc->textAlign, align);
}

// The stretch is nearest pixel with integer steps: destination column j takes source column
// xSrc + j * srcWidth / destWidth, and likewise for rows counted from the top of the source
// rectangle. A table of source offsets per destination column keeps the inner loop to a
// load and a store per pixel.
namespace {

// One row of 24-bit pixels at their own size into 32-bit surface pixels.
void CopyRow24(const uint8_t* p, uint32_t* out, int count, uint32_t invert) {
    // Source bytes are blue, green, red, so p[0] lands in the low byte. XOR with invert flips the
    // colour bits for NOTSRCCOPY.
    for (int i = 0; i < count; ++i, p += 3) out[i] = (p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16)) ^ invert;
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels (48 bytes) into four stores of four.
__attribute__((target("ssse3"))) void CopyRow24Ssse3(const uint8_t* p, uint32_t* out, int count, uint32_t invert) {
    // The shuffle puts each three-byte pixel into a four-byte lane; a mask byte with its high bit
    // set yields zero, so the top byte of each lane is cleared.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i flip = _mm_set1_epi32(static_cast<int>(invert));
    int i = 0;
    // Runs only while 16 whole pixels remain, so the three loads cover exactly 48 bytes and read
    // nothing past the sixteenth pixel.
    for (; i + 16 <= count; i += 16, p += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        __m128i* o = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(o, _mm_xor_si128(_mm_shuffle_epi8(a, spread), flip));
        // alignr(b, a, 12) gives bytes 12..27, which hold pixels 4..7. alignr(c, b, 8) gives bytes
        // 24..39, pixels 8..11. The shift of c by 4 gives bytes 36..47, pixels 12..15.
        _mm_storeu_si128(o + 1, _mm_xor_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread), flip));
        _mm_storeu_si128(o + 2, _mm_xor_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread), flip));
        _mm_storeu_si128(o + 3, _mm_xor_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), spread), flip));
    }
    // The remaining pixels, fewer than 16, take the scalar path.
    CopyRow24(p, out + i, count - i, invert);
}
#endif

// Every second pixel of a row (a picture shown at half its size, as in a grid of cameras).
void CopyRow24Half(const uint8_t* p, uint32_t* out, int count, uint32_t invert) {
    // p moves 6 bytes per output pixel, skipping every other source pixel.
    for (int i = 0; i < count; ++i, p += 6) out[i] = (p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16)) ^ invert;
}

#if defined(__x86_64__) || defined(__i386__)
// Eight pixels from 48 bytes: pixels 0..3 come from bytes 0..20, 4..7 from bytes 24..44. The
// last load ends 3 bytes past the eighth pixel, so the caller keeps it inside the row.
__attribute__((target("ssse3"))) void CopyRow24HalfSsse3(const uint8_t* p, uint32_t* out, int count,
                                                          uint32_t invert) {
    const __m128i lowFromA = _mm_setr_epi8(0, 1, 2, -1, 6, 7, 8, -1, 12, 13, 14, -1, -1, -1, -1, -1);
    const __m128i lowFromB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 4, -1);
    const __m128i highFromB = _mm_setr_epi8(8, 9, 10, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i highFromC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 0, -1, 4, 5, 6, -1, 10, 11, 12, -1);
    const __m128i flip = _mm_set1_epi32(static_cast<int>(invert));
    int i = 0;
    for (; i + 8 <= count; i += 8, p += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        __m128i* o = reinterpret_cast<__m128i*>(out + i);
        // Each mask zeroes the lanes the other vector fills, so the OR merges the two halves of
        // each store.
        _mm_storeu_si128(o, _mm_xor_si128(_mm_or_si128(_mm_shuffle_epi8(a, lowFromA), _mm_shuffle_epi8(b, lowFromB)), flip));
        _mm_storeu_si128(o + 1,
                         _mm_xor_si128(_mm_or_si128(_mm_shuffle_epi8(b, highFromB), _mm_shuffle_epi8(c, highFromC)), flip));
    }
    CopyRow24Half(p, out + i, count - i, invert);
}
#endif

using CopyRowFn = void (*)(const uint8_t*, uint32_t*, int, uint32_t);
// The CPU check runs once; kCopyRow and kCopyRowHalf are set during static initialisation, so each
// row copy is a plain indirect call.
CopyRowFn PickCopyRow() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3")) return CopyRow24Ssse3;
#endif
    return CopyRow24;
}
CopyRowFn PickCopyRowHalf() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3")) return CopyRow24HalfSsse3;
#endif
    return CopyRow24Half;
}
const CopyRowFn kCopyRow = PickCopyRow();
const CopyRowFn kCopyRowHalf = PickCopyRowHalf();

}  // namespace

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFOHEADER* info,
                  uint32_t, uint32_t rop) {
    // Only 24-bit pictures with a positive width and a nonzero height are drawn; everything else
    // returns 0 lines.
    if (!dc || !bits || !info || info->biBitCount != 24 || info->biWidth <= 0 || info->biHeight == 0)
        return 0;
    if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
    if (rop != SRCCOPY && rop != NOTSRCCOPY) return 0;
    const int64_t pictureWidth = info->biWidth;
    // The magnitude is taken in 64 bits, so a height of INT32_MIN does not overflow when negated.
    const int64_t pictureHeight = info->biHeight > 0 ? info->biHeight : -static_cast<int64_t>(info->biHeight);
    const bool bottomUp = info->biHeight > 0;
    // Rows are exactly width * 3 bytes with no padding: a 5-pixel row is 15 bytes.
    const size_t rowBytes = static_cast<size_t>(pictureWidth) * 3;
    const auto* picture = static_cast<const uint8_t*>(bits);
    const uint32_t invert = rop == NOTSRCCOPY ? kRgbMask : 0;

    Surface* s = dc->surface.get();
    // The lock is held for the whole stretch, so a publish never sees a half-drawn picture.
    std::lock_guard lock(s->lock);
    // The sums are done in 64 bits, so xDest + destWidth cannot overflow. xDest -10 with destWidth
    // 100 on a 64-wide surface gives columns 0..63.
    const int x0 = std::max(xDest, 0), x1 = static_cast<int>(std::min<int64_t>(int64_t{xDest} + destWidth, s->width));
    const int y0 = std::max(yDest, 0), y1 = static_cast<int>(std::min<int64_t>(int64_t{yDest} + destHeight, s->height));
    if (x0 >= x1 || y0 >= y1) return 0;

    // The table is kept per thread and reused, so repeated frames do not allocate.
    thread_local std::vector<int64_t> columns;
    columns.resize(static_cast<size_t>(x1 - x0));
    bool ownSize = true;  // every column shows the next source pixel: rows are copied whole
    bool half = true;     // every column shows the second next source pixel
    bool everyColumn = true;
    for (int x = x0; x < x1; ++x) {
        // A source of 640 onto 320 with xDest = xSrc = 0 maps x = 5 to source column 10 (byte 30),
        // so half holds. Equal widths map x to xSrc + x - xDest, so ownSize holds.
        int64_t sx = xSrc + (int64_t{x} - xDest) * srcWidth / destWidth;
        // -1 marks a column outside the picture; the general path skips it and leaves that
        // destination pixel as it was.
        columns[x - x0] = sx >= 0 && sx < pictureWidth ? sx * 3 : -1;
        everyColumn = everyColumn && columns[x - x0] >= 0;
        // With a single column, ownSize and half both hold; ownSize is tested first below.
        ownSize = ownSize && columns[x - x0] >= 0 && columns[x - x0] == columns[0] + 3 * int64_t{x - x0};
        half = half && columns[x - x0] >= 0 && columns[x - x0] == columns[0] + 6 * int64_t{x - x0};
    }
    // The source row of each destination row; it only moves one way down the rows, so the
    // first and the last tell whether every row shows one.
    auto sourceRow = [&](int y) {
        // Integer scaling from the top of the source rectangle. With srcHeight 480 and destHeight
        // 240, the fourth destination row (offset 3) takes offset 6, that is row ySrc + 479 - 6
        // counted from the bottom.
        const int64_t fromTop = (int64_t{y} - yDest) * srcHeight / destHeight;
        return int64_t{ySrc} + srcHeight - 1 - fromTop;  // counted from the bottom
    };
    auto inside = [&](int64_t fromBottom) { return fromBottom >= 0 && fromBottom < pictureHeight; };
    // Covering the surface completely lets SurfaceTouched skip restoring the published picture and
    // lets the next publish swap instead of copy.
    const bool whole = x0 == 0 && x1 == s->width && y0 == 0 && y1 == s->height && everyColumn &&
                       inside(sourceRow(y0)) && inside(sourceRow(y1 - 1));
    SurfaceTouched(s, y0, y1, whole);
    // The vector half-size copy reads 3 bytes past its last pixel: whole groups of eight go to
    // it only while that stays inside the row, the rest pixel by pixel.
    const int count = x1 - x0;
    int halfVector = 0;
    if (half && !ownSize) {
        // Counts whole 48-byte groups between the first column and the row end. For a 640-pixel
        // row (1920 bytes) starting at byte 0 there are 40 groups, so 320 output pixels all go to
        // the vector copy.
        const int64_t room = (static_cast<int64_t>(rowBytes) - columns[0]) / 48;  // whole groups inside
        halfVector = static_cast<int>(std::min<int64_t>(count / 8, std::max<int64_t>(room, 0))) * 8;
    }
    // Counts rows actually written; destination rows whose source row lies outside the picture are
    // skipped and not counted.
    int lines = 0;
    for (int y = y0; y < y1; ++y) {
        const int64_t fromBottom = sourceRow(y);
        if (!inside(fromBottom)) continue;
        // In a bottom-up picture the first row in memory is the bottom one; in a top-down picture,
        // row 0 from the bottom is the last row in memory.
        int64_t memoryRow = bottomUp ? fromBottom : pictureHeight - 1 - fromBottom;
        const uint8_t* row = picture + static_cast<size_t>(memoryRow) * rowBytes;
        uint32_t* out = s->pixels.data() + static_cast<size_t>(y) * s->width + x0;
        if (ownSize) {
            kCopyRow(row + columns[0], out, count, invert);
            ++lines;
            continue;
        }
        if (half) {
            // The vector copy handles halfVector pixels, then the scalar one continues 6 *
            // halfVector bytes further on.
            if (halfVector > 0) kCopyRowHalf(row + columns[0], out, halfVector, invert);
            CopyRow24Half(row + columns[0] + 6 * int64_t{halfVector}, out + halfVector, count - halfVector, invert);
            ++lines;
            continue;
        }
        // Any other scale goes through the per-column byte offsets.
        const int64_t* column = columns.data();
        for (int x = x0; x < x1; ++x, ++out, ++column) {
            if (*column < 0) continue;
            const uint8_t* p = row + *column;
            *out = (p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16)) ^ invert;
        }
        ++lines;
    }
    return lines;
}

bool MoveToEx(HDC dc, int x, int y, POINT* previous) {
    if (!dc) return false;
    // Only sets the current position and draws nothing; previous may be null.
    if (previous) *previous = dc->position;
    dc->position = {x, y};
    return true;
}

bool LineTo(HDC dc, int x, int y) {
    if (!dc) return false;
    POINT from = dc->position;
    // The position moves even when the pen draws nothing, so the next LineTo starts from here.
    dc->position = {x, y};
    const GdiObject* pen = dc->pen;
    if (!pen || pen->null) return true;
    Surface* s = dc->surface.get();
    std::lock_guard lock(s->lock);
    // Bresenham, every pixel once, the end point left out as on Windows.
    int64_t x0 = from.x, y0 = from.y;
    // dy is kept negative so a single error term works in all eight directions.
    const int64_t dx = std::abs(int64_t{x} - x0), dy = -std::abs(int64_t{y} - y0);
    const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
    // From (0,0) to (3,1): err starts at 2 and the walk plots (0,0), (1,0) and (2,1), three steps,
    // never (3,1).
    int64_t err = dx + dy;
    // Lines far outside the surface are clipped by Plot; bound the walk to stay cheap.
    int64_t steps = std::max(dx, -dy);
    // Caps the walk at 65536 pixels, so a line between far-off coordinates stays cheap; any pixels
    // beyond the cap are not drawn.
    if (steps > 65536) steps = 65536;
    for (int64_t i = 0; i < steps; ++i) {
        PlotPen(s, pen, dc->rop2, static_cast<int>(x0), static_cast<int>(y0));
        int64_t e2 = 2 * err;
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
    }
    return true;
}

bool Rectangle(HDC dc, int left, int top, int right, int bottom) {
    if (!dc) return false;
    // Swapping first means any corner order draws the same rectangle.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    Surface* s = dc->surface.get();
    std::lock_guard lock(s->lock);
    // Only what lies on the surface matters; clamp far-away edges to one pixel beyond it.
    auto clampX = [&](int v) { return std::clamp(v, -1, s->width + 1); };
    auto clampY = [&](int v) { return std::clamp(v, -1, s->height + 1); };
    const int l = clampX(left), r = clampX(right), t = clampY(top), b = clampY(bottom);
    // An empty rectangle draws nothing but still reports success.
    if (r <= l || b <= t) return true;
    const GdiObject* pen = dc->pen;
    const GdiObject* brush = dc->brush;
    const bool outline = pen && !pen->null;
    if (brush && !brush->null) {
        uint32_t p = PixelFromColor(brush->color);
        // With an outline the fill stays one pixel inside it, so no pixel is drawn twice.
        int inset = outline ? 1 : 0;
        for (int y = t + inset; y < b - inset; ++y)
            for (int x = l + inset; x < r - inset; ++x) Plot(s, x, y, dc->rop2, p);
    }
    if (outline) {
        // Each outline pixel exactly once, so R2_NOT inverts it and nothing else.
        for (int x = l; x < r; ++x) PlotPen(s, pen, dc->rop2, x, t);
        // A one-row rectangle draws its bottom edge only once, as the top edge.
        if (b - 1 > t)
            for (int x = l; x < r; ++x) PlotPen(s, pen, dc->rop2, x, b - 1);
        // The side edges skip the top and bottom rows, which the loops above already drew.
        for (int y = t + 1; y < b - 1; ++y) {
            PlotPen(s, pen, dc->rop2, l, y);
            if (r - 1 > l) PlotPen(s, pen, dc->rop2, r - 1, y);
        }
    }
    return true;
}

bool FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    // Unlike Rectangle, the null brush is refused with false.
    if (!dc || !rect || !brush || brush->null) return false;
    Surface* s = dc->surface.get();
    std::lock_guard lock(s->lock);
    uint32_t p = PixelFromColor(brush->color);
    // Clipped to the surface; right and bottom are excluded.
    int l = std::max(rect->left, 0), r = std::min(rect->right, s->width);
    int t = std::max(rect->top, 0), b = std::min(rect->bottom, s->height);
    // Rows are marked only when some column is inside; SurfaceTouched ignores rows outside the
    // surface.
    if (l < r) SurfaceTouched(s, t, b);
    // A rectangle with right left of left gives a count of 0, not a negative one.
    for (int y = t; y < b; ++y) std::fill_n(s->pixels.data() + static_cast<size_t>(y) * s->width + l, std::max(r - l, 0), p);
    return true;
}

COLORREF GetPixel(HDC dc, int x, int y) {
    if (!dc) return CLR_INVALID;
    Surface* s = dc->surface.get();
    std::lock_guard lock(s->lock);
    if (x < 0 || y < 0 || x >= s->width || y >= s->height) return CLR_INVALID;
    // After a publish swap, pixels holds the older picture, so the drawn picture is read from
    // presented.
    const std::vector<uint32_t>& drawn = s->behind ? s->presented : s->pixels;
    return ColorFromPixel(drawn[static_cast<size_t>(y) * s->width + x]);
}
