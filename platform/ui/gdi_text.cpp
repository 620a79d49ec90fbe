// Text: glyphs rendered by FreeType from DejaVu Sans, cached per size, blended with the
// coverage into the surface. GDI does not kern, so neither do we. A character DejaVu lacks
// (the CJK labels of some dialogs) comes from a CJK font when one is installed, so that no
// missing-glyph box is drawn where Windows would have substituted a font.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/ui/gdi_internal.h"

namespace {

struct Glyph {
    int left = 0, top = 0, advance = 0, width = 0, rows = 0;
    std::vector<uint8_t> coverage;  // width * rows, 0..255
};

struct SizeMetrics {
    int ascent = 0, descent = 0, averageWidth = 0, maxWidth = 0;
};

// Guarded by lock; all FreeType calls go through it because SetSize changes the face's shared size
// state.
struct FontCache {
    std::mutex lock;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FT_Face fallback = nullptr;  // CJK font for characters face lacks; may be null
    // Keyed by (emPixels, mono, code point). Each glyph sits behind a unique_ptr, so the pointers
    // GlyphOf hands out stay valid as the map grows; TextDraw depends on that after it drops the
    // lock.
    std::map<std::tuple<int, bool, uint32_t>, std::unique_ptr<Glyph>> glyphs;
    std::map<std::pair<int, bool>, SizeMetrics> metrics;
};

const char* const kFontPaths[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
    "/usr/local/share/fonts/DejaVuSans.ttf",
};

// fonts-wqy-microhei first (scripts/setup.sh installs it), then the Noto CJK packages.
const char* const kFallbackPaths[] = {
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
};

// Opens and closes the file only to learn that it exists and can be read.
bool Readable(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

// Builds the cache once, on first use from any thread, through a function-local static. A
// non-empty KV2_FONT environment variable names the main face and then the path list is not
// searched. When FreeType or the face fails to start, face stays null and every text call below
// measures 0 and draws nothing.
FontCache& Cache() {
    static FontCache* cache = [] {
        auto* c = new FontCache;  // lives for the process: painters may run until exit
        if (FT_Init_FreeType(&c->library) != 0) {
            std::fprintf(stderr, "vistrel: FreeType cannot start; text is not drawn\n");
            return c;
        }
        // The hinting interpreter changes glyph shapes; pin it so pictures do not depend on
        // the FREETYPE_PROPERTIES of the environment.
        FT_UInt interpreter = 40;
        FT_Property_Set(c->library, "truetype", "interpreter-version", &interpreter);
        std::string chosen;
        if (const char* env = std::getenv("KV2_FONT"); env && *env) chosen = env;
        for (const char* path : kFontPaths) {
            if (!chosen.empty()) break;
            if (Readable(path)) chosen = path;
        }
        if (chosen.empty() || FT_New_Face(c->library, chosen.c_str(), 0, &c->face) != 0) {
            c->face = nullptr;
            std::fprintf(stderr, "vistrel: no DejaVu Sans font found (install fonts-dejavu-core); text is not drawn\n");
        }
        // The first fallback path that is readable and loads wins; once fallback is set the
        // remaining paths are skipped.
        for (const char* path : kFallbackPaths) {
            if (c->fallback || !Readable(path)) continue;
            if (FT_New_Face(c->library, path, 0, &c->fallback) != 0) c->fallback = nullptr;
        }
        return c;
    }();
    return *cache;
}

// Next code point: UTF-8 where the bytes form a character, otherwise the byte as Latin-1.
uint32_t NextCodePoint(const unsigned char* p, int length, int* used) {
    unsigned c = p[0];
    // need is the count of continuation bytes the lead byte calls for, and the character is
    // decoded only when need + 1 bytes remain. E.g. C3 A9 gives need 1, cp = 0xC3 & 0x1F = 0x03,
    // then (0x03 << 6) | 0x29 = 0xE9; a lone E9 at the end of the text comes back as 0xE9 itself.
    int need = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    if (c < 0x80 || need == 0 || need >= length) {
        *used = 1;
        return c;
    }
    uint32_t cp = c & (0x3F >> need);
    for (int i = 1; i <= need; ++i) {
        // A byte that is not of the form 10xxxxxx breaks the sequence, so the lead byte is taken
        // alone as Latin-1.
        if ((p[i] & 0xC0) != 0x80) {
            *used = 1;
            return c;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    *used = need + 1;
    return cp;
}

// A width of 0 asks FreeType to use the height for both.
void SetSize(FT_Face face, const FontSpec& font) { FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font.emPixels)); }
void SetSize(FontCache& c, const FontSpec& font) { SetSize(c.face, font); }

// The face that draws cp: the main one, or the fallback when only the fallback has it.
// Cache lock held.
FT_Face FaceFor(FontCache& c, uint32_t cp) {
    // Falls back only when the main face has no glyph and the fallback has one; otherwise the main
    // face is used, even if neither has it.
    if (c.fallback && FT_Get_Char_Index(c.face, cp) == 0 && FT_Get_Char_Index(c.fallback, cp) != 0) return c.fallback;
    return c.face;
}

// Cache lock held.
const Glyph* GlyphOf(FontCache& c, const FontSpec& font, uint32_t cp) {
    auto key = std::make_tuple(font.emPixels, font.mono, cp);
    auto it = c.glyphs.find(key);
    if (it != c.glyphs.end()) return it->second.get();
    auto g = std::make_unique<Glyph>();
    FT_Face face = FaceFor(c, cp);
    SetSize(face, font);
    FT_Int32 flags = FT_LOAD_RENDER | (font.mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    // Control characters and glyphs that fail to load keep an empty bitmap and zero advance; they
    // are cached too, so the load is not tried again.
    if (cp >= 0x20 && cp != 0x7F && FT_Load_Char(face, cp, flags) == 0) {
        FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& b = slot->bitmap;
        g->left = slot->bitmap_left;
        g->top = slot->bitmap_top;
        // FreeType advances are 26.6 fixed point; adding 32 rounds to the nearest pixel, e.g. 480
        // (7.5 px) becomes 512 >> 6 = 8.
        g->advance = static_cast<int>((slot->advance.x + 32) >> 6);
        g->width = static_cast<int>(b.width);
        g->rows = static_cast<int>(b.rows);
        g->coverage.assign(static_cast<size_t>(g->width) * g->rows, 0);
        for (int y = 0; y < g->rows; ++y) {
            const unsigned char* row = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
            for (int x = 0; x < g->width; ++x) {
                // A mono bitmap packs one bit per pixel, most significant bit first, and is spread
                // to 0 or 255 so both modes blend alike; rows step by the bitmap's pitch, not its
                // width.
                uint8_t v = b.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255 : row[x];
                g->coverage[static_cast<size_t>(y) * g->width + x] = v;
            }
        }
    }
    const Glyph* result = g.get();
    c.glyphs.emplace(key, std::move(g));
    return result;
}

// Cache lock held.
SizeMetrics MetricsOf(FontCache& c, const FontSpec& font) {
    auto key = std::make_pair(font.emPixels, font.mono);
    auto it = c.metrics.find(key);
    if (it != c.metrics.end()) return it->second;
    SizeMetrics m;
    if (c.face) {
        SetSize(c, font);
        const FT_Size_Metrics& sm = c.face->size->metrics;
        // Rounded up to whole pixels; the descender is negative in FreeType, hence the negation.
        m.ascent = static_cast<int>((sm.ascender + 63) >> 6);
        m.descent = static_cast<int>((-sm.descender + 63) >> 6);
        m.maxWidth = static_cast<int>((sm.max_advance + 63) >> 6);
        // The average width is the advance of 'x'.
        m.averageWidth = GlyphOf(c, font, 'x')->advance;
    } else {
        // Without a face the sizes are estimated from the em size: 13 px gives ascent 13, descent
        // 3, widths 6.
        m.ascent = font.emPixels;
        m.descent = font.emPixels / 4;
        m.averageWidth = m.maxWidth = font.emPixels / 2;
    }
    c.metrics.emplace(key, m);
    return m;
}

const FontSpec& FontOf(HDC dc) {
    static const FontSpec kDefault;
    // A context without a selected font uses the default FontSpec, 13 px proportional.
    return dc->font ? dc->font->font : kDefault;
}

// Mixes colour over d with coverage a per channel for the low three bytes, rounded; e.g. 255 over
// 0 at a = 128 gives (32640 + 127) / 255 = 128. Full and zero coverage skip the arithmetic.
inline void Blend(uint32_t& d, uint32_t colour, unsigned a) {
    if (a == 0) return;
    if (a == 255) {
        d = colour;
        return;
    }
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        unsigned s = (colour >> shift) & 0xFF, t = (d >> shift) & 0xFF;
        out |= ((s * a + t * (255 - a) + 127) / 255) << shift;
    }
    d = out;
}

// May return an empty rectangle (left >= right or top >= bottom); callers test for that.
RECT Intersect(const RECT& a, const RECT& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Draws one line (surface lock not held) at left x, baseline y, with the context's colours.
void DrawLine(HDC dc, const char* text, int length, int x, int y, const RECT& clip) {
    Surface* s = dc->surface.get();
    const FontSpec& font = FontOf(dc);
    // The surface lock is taken before the measuring calls, which take the cache lock inside it;
    // TextDraw relies on being called this way.
    std::lock_guard lock(s->lock);
    if (dc->bkMode == OPAQUE) {
        int ascent = 0, descent = 0, a = 0, m = 0;
        TextMetricsOf(font, &ascent, &descent, &a, &m);
        // The opaque box runs from ascent above the baseline to descent below it, as wide as the
        // text, cut to the clip and to the surface.
        RECT box = Intersect(Intersect({x, y - ascent, x + TextWidth(font, text, length), y + descent}, clip),
                             {0, 0, s->width, s->height});
        // COLORREF keeps red in the low byte; the surface pixel wants red in bits 16..23.
        uint32_t bk = (uint32_t{GetRValue(dc->bkColor)} << 16) | (uint32_t{GetGValue(dc->bkColor)} << 8) | GetBValue(dc->bkColor);
        if (box.left < box.right) SurfaceTouched(s, box.top, box.bottom);
        for (int yy = box.top; yy < box.bottom; ++yy)
            for (int xx = box.left; xx < box.right; ++xx) s->pixels[static_cast<size_t>(yy) * s->width + xx] = bk;
    }
    TextDraw(s, font, text, length, x, y, dc->textColor, clip);
}

int Length(const char* text, int length) {
    if (!text) return 0;
    return length < 0 ? static_cast<int>(std::strlen(text)) : length;
}

}  // namespace

int TextWidth(const FontSpec& font, const char* text, int length) {
    FontCache& c = Cache();
    std::lock_guard lock(c.lock);
    if (!c.face) return 0;
    int width = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (int i = 0; i < length;) {
        int used = 1;
        uint32_t cp = NextCodePoint(p + i, length - i, &used);
        i += used;
        width += GlyphOf(c, font, cp)->advance;
    }
    return width;
}

void TextMetricsOf(const FontSpec& font, int* ascent, int* descent, int* averageWidth, int* maxWidth) {
    FontCache& c = Cache();
    std::lock_guard lock(c.lock);
    SizeMetrics m = MetricsOf(c, font);
    *ascent = m.ascent;
    *descent = m.descent;
    *averageWidth = m.averageWidth;
    *maxWidth = m.maxWidth;
}

void TextDraw(Surface* s, const FontSpec& font, const char* text, int length, int x, int y, COLORREF color,
              const RECT& clipIn) {
    RECT clip = Intersect(clipIn, {0, 0, s->width, s->height});
    if (clip.left >= clip.right || clip.top >= clip.bottom) return;
    const uint32_t colour = (uint32_t{GetRValue(color)} << 16) | (uint32_t{GetGValue(color)} << 8) | GetBValue(color);
    // Glyphs are immutable once cached; collect them under the cache lock, draw without it.
    thread_local std::vector<const Glyph*> glyphs;
    // The vector is reused per thread so each call does not allocate afresh.
    glyphs.clear();
    {
        FontCache& c = Cache();
        std::lock_guard lock(c.lock);
        if (!c.face) return;
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        for (int i = 0; i < length;) {
            int used = 1;
            uint32_t cp = NextCodePoint(p + i, length - i, &used);
            i += used;
            glyphs.push_back(GlyphOf(c, font, cp));
        }
    }
    int penX = x;
    for (const Glyph* g : glyphs) {
        // left and top are the bitmap's offsets from the pen point and the baseline, so rows start
        // top pixels above y.
        const int gx = penX + g->left, gy = y - g->top;
        const int ys = std::max(gy, clip.top), ye = std::min(gy + g->rows, clip.bottom);
        const int xs = std::max(gx, clip.left), xe = std::min(gx + g->width, clip.right);
        if (xs < xe) SurfaceTouched(s, ys, ye);
        for (int yy = ys; yy < ye; ++yy) {
            const uint8_t* cov = g->coverage.data() + static_cast<size_t>(yy - gy) * g->width;
            uint32_t* out = s->pixels.data() + static_cast<size_t>(yy) * s->width;
            for (int xx = xs; xx < xe; ++xx) Blend(out[xx], colour, cov[xx - gx]);
        }
        penX += g->advance;
        if (penX > clip.right + 1024) break;  // the rest lies far off the clip
    }
}

// True when the main face loaded; a missing fallback does not make this false.
bool GdiFontAvailable() {
    FontCache& c = Cache();
    std::lock_guard lock(c.lock);
    return c.face != nullptr;
}

bool GetTextMetricsA(HDC dc, TEXTMETRICA* tm) {
    if (!dc || !tm) return false;
    int ascent = 0, descent = 0, average = 0, maximum = 0;
    TextMetricsOf(FontOf(dc), &ascent, &descent, &average, &maximum);
    *tm = {};
    tm->tmAscent = ascent;
    tm->tmDescent = descent;
    tm->tmHeight = ascent + descent;
    // Leading is what the line height exceeds the em size by, never negative; without a face 13 +
    // 3 - 13 = 3.
    tm->tmInternalLeading = std::max(0, tm->tmHeight - FontOf(dc).emPixels);
    tm->tmExternalLeading = 0;
    tm->tmAveCharWidth = average;
    tm->tmMaxCharWidth = maximum;
    return true;
}

bool GetTextExtentPoint32A(HDC dc, const char* text, int length, POINT* size) {
    if (!dc || !size) return false;
    length = Length(text, length);
    int ascent = 0, descent = 0, a = 0, m = 0;
    // The height is the line height whatever the text; the width is the sum of advances.
    TextMetricsOf(FontOf(dc), &ascent, &descent, &a, &m);
    *size = {TextWidth(FontOf(dc), text, length), ascent + descent};
    return true;
}

bool TextOutA(HDC dc, int x, int y, const char* text, int length) {
    if (!dc) return false;
    length = Length(text, length);
    const FontSpec& font = FontOf(dc);
    int ascent = 0, descent = 0, a = 0, m = 0;
    TextMetricsOf(font, &ascent, &descent, &a, &m);
    const int width = TextWidth(font, text, length);
    const uint32_t align = dc->textAlign;
    // Centre is tested as a whole before right, and baseline as a whole before bottom, so centre
    // wins over right and baseline over bottom.
    if ((align & TA_CENTER) == TA_CENTER) x -= width / 2;
    else if (align & TA_RIGHT) x -= width;
    // Baseline leaves y as given; bottom lifts it by the descent; top, the default, lowers it by
    // the ascent, e.g. y 10 with ascent 13 draws at baseline 23.
    if ((align & TA_BASELINE) == TA_BASELINE) {
    } else if (align & TA_BOTTOM) y -= descent;
    else y += ascent;
    // The clip is halved from the int limits so that arithmetic on it, such as clip.right + 1024
    // in TextDraw, cannot overflow.
    DrawLine(dc, text, length, x, y, {INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2});
    return true;
}

int DrawTextA(HDC dc, const char* text, int length, RECT* rect, uint32_t format) {
    if (!dc || !rect) return 0;
    length = Length(text, length);
    const FontSpec& font = FontOf(dc);
    int ascent = 0, descent = 0, a = 0, m = 0;
    TextMetricsOf(font, &ascent, &descent, &a, &m);
    const int lineHeight = ascent + descent;
    // Without DT_NOCLIP the text is clipped to rect itself.
    const RECT clip = (format & DT_NOCLIP) ? RECT{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2} : *rect;
    const bool single = (format & DT_SINGLELINE) != 0;
    int top = rect->top;
    // Bottom and centre alignment are honoured only with DT_SINGLELINE; multi-line text always
    // starts at rect->top.
    if (single && (format & DT_BOTTOM)) top = rect->bottom - lineHeight;
    else if (single && (format & DT_VCENTER)) top = (rect->top + rect->bottom - lineHeight) / 2;

    int lines = 0;
    int start = 0;
    // The <= lets empty text run once, so it counts as one line; a trailing '\n' likewise adds an
    // empty last line.
    while (start <= length) {
        int end = start;
        if (!single)
            while (end < length && text[end] != '\n') ++end;
        else
            end = length;
        // A carriage return before the line feed ends the line too; in single-line mode
        // line breaks are simply not drawn.
        std::string line;
        // Carriage returns are dropped from every line, and in single-line mode line feeds too, so
        // "a\r\nb" draws "a" then "b" on two lines.
        for (int i = start; i < end; ++i)
            if (text[i] != '\r' && text[i] != '\n') line += text[i];
        const int width = TextWidth(font, line.data(), static_cast<int>(line.size()));
        int x = rect->left;
        // Centring is per line; e.g. left 0, right 100, width 40 puts x at 30.
        if (format & DT_CENTER) x = (rect->left + rect->right - width) / 2;
        else if (format & DT_RIGHT) x = rect->right - width;
        const int baseline = top + lines * lineHeight + ascent;
        if (!line.empty()) DrawLine(dc, line.data(), static_cast<int>(line.size()), x, baseline, clip);
        ++lines;
        if (single || end >= length) break;
        start = end + 1;
    }
    // The height of the lines laid out, empty ones included, whether or not they were drawn.
    return lines * lineHeight;
}
