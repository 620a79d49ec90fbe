// The renderer's pieces that need no window: the zoom source rectangle, the rubber-band
// corrections, the text items and the outlined text.
#pragma once
#include <cstdint>

#include "platform/gdi.h"

// Colours of the camera's colour codes 0..6 (red, green, blue, yellow, white, black, cyan).
inline constexpr COLORREF kCameraColours[7] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF,
                                               0xFFFFFF, 0x000000, 0xFFFF00};

// Source rectangle of the zoomed view in picture coordinates (y from the bottom).
struct ZoomSource {
    int x, y, width, height;
};
// The picture is stretched over the window r, so a selection drawn in the window is mapped
// to the picture by the ratio of their sizes: x = left * pw / rw, width = (right - left) *
// pw / rw, y = (r.bottom - bottom) * ph / rh, height = (bottom - top) * ph / rh (each value
// scaled on its own and truncated). A 640 x 480 picture in a 640 x 480 window gives the
// selection itself; a 640 x 240 picture there gives the halved y and height. All zero for an
// empty window.
ZoomSource ZoomSourceFromSelection(const RECT& selection, const RECT& r, int pictureWidth, int pictureHeight);
// A selection in window r as picture coordinates (top-down), each edge mapped by the ratio of
// the sizes: what the camera is told when the selection defines a motion area. Unchanged
// when the picture and the window are the same size; all zero for an empty window.
RECT SelectionToPicture(const RECT& selection, const RECT& r, int pictureWidth, int pictureHeight);
// A point of the picture (a motion region's corner) as a point of window r.
POINT PictureToWindow(int x, int y, const RECT& r, int pictureWidth, int pictureHeight);
// The em size of the camera's text items in window r: em (the size for the 640 x 480 window
// the camera lays its items out for) scaled by the smaller of the window's two ratios to it,
// at least 7 pixels so that a small cell stays legible. em itself for a 640 x 480 window.
int TextItemEmPixels(int em, const RECT& r);

// Clips the source to the picture. False when nothing of it lies on the picture.
bool ZoomSourceClip(ZoomSource* source, int pictureWidth, int pictureHeight);

// The rubber band's corrections of a selection dragged backwards or out of the window (mouse
// positions arrive as unsigned 16-bit values, so left or above the window reads > 60000).
void CorrectSelection(RECT* selection, const RECT& r);

// One text item of the camera information block (34 bytes: length, line, placement, colour,
// 30 text bytes), ready to draw.
struct TextItemLayout {
    char text[64];      // leading newlines for the line number, then the text, NUL-terminated
    uint32_t format;    // DrawTextA format
    bool setColour;     // colour code 0..6
    COLORREF colour;
};
// The overlay flags in record order: right items, status line, "LAN", "E", "MD", outline.
enum OverlayFlag { kRightItems = 0, kStatusLine = 1, kLanItems = 2, kEItems = 3, kMdItems = 4, kOutline = 5 };
// Lays out item (34 bytes). False when it is not drawn: empty, placement above 2, a right
// item without its flag, or a left item filtered out by the "LAN"/"E"/"MD" flags. Lengths
// above 30 and line numbers above 4 are limited to 30 and 4.
bool TextItemPrepare(const uint8_t* item, const uint8_t overlayFlags[6], TextItemLayout* out);

// Outlined text: with outline set, eight white copies around the text (offset table chosen by
// the format), then the text twice in the current colour, all in q moved right by one.
void DrawOutlinedText(HDC dc, bool outline, const char* text, const RECT& q, uint32_t format);
