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
constexpr Offset kOutlineB[8] = {{0, 0, 1, 0},  {0, 0, -1, 0},  {0, 1, 0, 0},  {0, -1, 0, 0},
                                 {0, 1, 1, 0},  {0, -1, -1, 0}, {0, -1, 1, 0}, {0, 1, -1, 0}};
constexpr Offset kOutlineC[8] = {{1, 0, 0, 0},  {-1, 0, 0, 0},  {0, 0, 0, 1},  {0, 0, 0, -1},
                                 {1, 0, 0, 1},  {-1, 0, 0, -1}, {1, 0, 0, -1}, {-1, 0, 0, 1}};

constexpr int kMaxItemText = 30;
constexpr int kMaxItemLine = 4;

}  // namespace

ZoomSource ZoomSourceFromSelection(const RECT& sel, const RECT& r, int pictureWidth, int pictureHeight,
                                   int cameraModel) {
    ZoomSource z{sel.left, r.bottom - sel.bottom, sel.right - sel.left, sel.bottom - sel.top};
    const bool halfHeight = (cameraModel == 8 && pictureWidth == 704) || (pictureWidth == 640 && pictureHeight == 240);
    if (halfHeight) {
        z.y /= 2;  // C++ division truncates towards zero, as required
        z.height /= 2;
    }
    return z;
}

bool ZoomSourceClip(ZoomSource* z, int pictureWidth, int pictureHeight) {
    int64_t x0 = std::max<int64_t>(z->x, 0), y0 = std::max<int64_t>(z->y, 0);
    int64_t x1 = std::min<int64_t>(int64_t{z->x} + z->width, pictureWidth);
    int64_t y1 = std::min<int64_t>(int64_t{z->y} + z->height, pictureHeight);
    if (x1 <= x0 || y1 <= y0) return false;
    *z = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
    return true;
}

void CorrectSelection(RECT* s, const RECT& r) {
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
