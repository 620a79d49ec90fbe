/*
 * Maps selections, points and text sizes between the stretched window and the camera picture, and
 * lays out and outlines the camera's text items, all without a window. Every ratio goes through
 * Scale, which gives 0 when the source extent is zero or negative instead of dividing.
 * TextItemPrepare fills a layout from a 34-byte item, and DrawOutlinedText draws a string with an
 * optional white outline.
 */
#include "video/render_overlay.h"

#include <algorithm>
#include <cstring>

namespace {

struct Offset {
    int left, top, right, bottom;
};
// Left or centred text, right-aligned text, and bottom text.
constexpr Offset kOutlineA[8] = {{1, 0, 0, 0},  {-1, 0, 0, 0},  {0, 1, 0, 0},  {0, -1, 0, 0},
                                 {1, 1, 0, 0},  {-1, -1, 0, 0}, {1, -1, 0, 0}, {-1, 1, 0, 0}};
// Moves the right edge instead of the left, since right-aligned text is placed from the right
// edge; kOutlineC likewise moves the bottom edge for bottom text.
constexpr Offset kOutlineB[8] = {{0, 0, 1, 0},  {0, 0, -1, 0},  {0, 1, 0, 0},  {0, -1, 0, 0},
                                 {0, 1, 1, 0},  {0, -1, -1, 0}, {0, -1, 1, 0}, {0, 1, -1, 0}};
constexpr Offset kOutlineC[8] = {{1, 0, 0, 0},  {-1, 0, 0, 0},  {0, 0, 0, 1},  {0, 0, 0, -1},
                                 {1, 0, 0, 1},  {-1, 0, 0, -1}, {1, 0, 0, -1}, {-1, 0, 0, 1}};

constexpr int kMaxItemText = 30;
constexpr int kMaxItemLine = 4;

}  // namespace

namespace {

// v * to / from, truncated towards zero; 64-bit, since mouse positions reach 65535.
int Scale(int64_t v, int64_t to, int64_t from) { return from <= 0 ? 0 : static_cast<int>(v * to / from); }

}  // namespace

ZoomSource ZoomSourceFromSelection(const RECT& sel, const RECT& r, int pictureWidth, int pictureHeight) {
    const int rw = r.right - r.left, rh = r.bottom - r.top;
    if (rw <= 0 || rh <= 0) return {0, 0, 0, 0};
    // Example: r 0,0,640,480, picture 640 x 240, selection 100,100,300,200 gives x 100, y (480 -
    // 200) * 240 / 480 = 140, width 200, height 50.
    return {Scale(sel.left - r.left, pictureWidth, rw), Scale(r.bottom - sel.bottom, pictureHeight, rh),
            Scale(int64_t{sel.right} - sel.left, pictureWidth, rw), Scale(int64_t{sel.bottom} - sel.top, pictureHeight, rh)};
}

RECT SelectionToPicture(const RECT& sel, const RECT& r, int pictureWidth, int pictureHeight) {
    const int rw = r.right - r.left, rh = r.bottom - r.top;
    if (rw <= 0 || rh <= 0) return {0, 0, 0, 0};
    return {Scale(sel.left - r.left, pictureWidth, rw), Scale(sel.top - r.top, pictureHeight, rh),
            Scale(sel.right - r.left, pictureWidth, rw), Scale(sel.bottom - r.top, pictureHeight, rh)};
}

POINT PictureToWindow(int x, int y, const RECT& r, int pictureWidth, int pictureHeight) {
    return {r.left + Scale(x, r.right - r.left, pictureWidth), r.top + Scale(y, r.bottom - r.top, pictureHeight)};
}

int TextItemEmPixels(int em, const RECT& r) {
    const int64_t rw = r.right - r.left, rh = r.bottom - r.top;
    if (rw == 640 && rh == 480) return em;
    // The smaller ratio, em * min(rw / 640, rh / 480), rounded.
    const int64_t scaled = std::min(int64_t{em} * rw * 480, int64_t{em} * rh * 640);
    // Adding half the divisor rounds to nearest. Example: em 16 in a 320 x 480 window gives
    // (2457600 + 153600) / 307200 = 8; em 12 in 320 x 240 gives 6, raised to 7 by the clamp.
    const int64_t rounded = (scaled + 640 * 480 / 2) / (640 * 480);
    return static_cast<int>(std::clamp<int64_t>(rounded, 7, 512));
}

bool ZoomSourceClip(ZoomSource* z, int pictureWidth, int pictureHeight) {
    // Works in 64 bits so x + width cannot overflow. Example: {-10, 5, 100, 50} on 640 x 480
    // becomes {0, 5, 90, 50}.
    int64_t x0 = std::max<int64_t>(z->x, 0), y0 = std::max<int64_t>(z->y, 0);
    int64_t x1 = std::min<int64_t>(int64_t{z->x} + z->width, pictureWidth);
    int64_t y1 = std::min<int64_t>(int64_t{z->y} + z->height, pictureHeight);
    if (x1 <= x0 || y1 <= y0) return false;
    *z = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
    return true;
}

void CorrectSelection(RECT* s, const RECT& r) {
    // Only right and bottom are repaired; left and top stay as given. Example: left 100 with right
    // 65500 becomes right 101, then right and bottom are capped at r's.
    if (s->left > s->right || s->right > 60000) s->right = s->left + 1;
    if (s->bottom < s->top || s->bottom > 60000) s->bottom = s->top + 1;
    s->bottom = std::min(s->bottom, r.bottom);
    s->right = std::min(s->right, r.right);
}

bool TextItemPrepare(const uint8_t* item, const uint8_t flags[6], TextItemLayout* out) {
    const int length = std::min<int>(item[0], kMaxItemText);
    const int line = std::min<int>(item[1], kMaxItemLine);
    const int placement = item[2];
    const int colour = item[3];
    // Checked before out is touched, so a rejected empty item leaves out unchanged.
    if (item[0] == 0) return false;
    std::memset(out->text, 0, sizeof out->text);
    static const char kNewlines[] = "\n\n\n\n";
    std::memcpy(out->text, kNewlines + (kMaxItemLine - line), static_cast<size_t>(line));
    std::memcpy(out->text + line, item + 4, static_cast<size_t>(length));
    out->setColour = colour <= 6;
    out->colour = colour <= 6 ? kCameraColours[colour] : 0;
    const char* text = out->text + line;  // the filter words are looked for in the text itself
    switch (placement) {
    case 0:
        out->format = DT_LEFT;
        // Order matters: text holding both "LAN" and an 'E' is decided by the LAN flag alone; text
        // with none of the words is always drawn.
        if (std::strstr(text, "LAN")) return flags[kLanItems] != 0;
        if (std::strchr(text, 'E')) return flags[kEItems] != 0;
        if (std::strstr(text, "MD")) return flags[kMdItems] != 0;
        return true;
    case 1:
        out->format = DT_RIGHT;
        return flags[kRightItems] != 0;
    case 2:
        out->format = DT_CENTER;
        return true;
    default:
        return false;
    }
}

void DrawOutlinedText(HDC dc, bool outline, const char* text, const RECT& q, uint32_t format) {
    const RECT base{q.left + 1, q.top, q.right, q.bottom};
    if (outline) {
        // The previous colour is restored after the white copies, so the two final passes use the
        // caller's colour.
        COLORREF remembered = SetTextColor(dc, 0xFFFFFF);
        const Offset* table = (format & DT_BOTTOM) ? kOutlineC : (format & DT_RIGHT) ? kOutlineB : kOutlineA;
        for (int i = 0; i < 8; ++i) {
            RECT r{base.left + table[i].left, base.top + table[i].top, base.right + table[i].right,
                   base.bottom + table[i].bottom};
            DrawTextA(dc, text, -1, &r, format);
        }
        SetTextColor(dc, remembered);
    }
    for (int i = 0; i < 2; ++i) {
        RECT r = base;
        DrawTextA(dc, text, -1, &r, format);
    }
}
