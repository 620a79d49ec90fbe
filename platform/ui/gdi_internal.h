// What the drawing code and the window back-ends share about contexts and objects.
#pragma once
#include <atomic>
#include <memory>

#include "platform/ui/gdi.h"

struct FontSpec {
    int emPixels = 13;
    bool mono = false;
};

struct GdiObject {
    enum class Kind { Pen, Brush, Font } kind = Kind::Pen;
    bool stock = false;
    bool null = false;  // null pen or null brush
    COLORREF color = 0;
    int width = 1;
    FontSpec font;
    std::atomic<int> selected{0};  // contexts that have it selected
};

struct DeviceContext {
    std::shared_ptr<Surface> surface;
    HWND window = nullptr;  // null for memory contexts
    bool memory = false;
    COLORREF textColor = 0;
    COLORREF bkColor = 0xFFFFFF;
    int bkMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
    int rop2 = R2_COPYPEN;
    uint32_t textAlign = TA_LEFT | TA_TOP;
    HGDIOBJ pen = nullptr, brush = nullptr, font = nullptr;
    POINT position{0, 0};
};

// A context on the surface with the Windows defaults (black pen, white brush, system font).
HDC DcCreate(std::shared_ptr<Surface> surface, HWND window, bool memory);
// Drops the context's selections and frees it.
void DcDestroy(HDC dc);

// Text drawing, in gdi_text.cpp. The surface lock is held by the caller.
struct TextLine;
int TextWidth(const FontSpec& font, const char* text, int length);
void TextMetricsOf(const FontSpec& font, int* ascent, int* descent, int* averageWidth, int* maxWidth);
// Draws one line with its left edge at x and its baseline at y, clipped to clip.
void TextDraw(Surface* surface, const FontSpec& font, const char* text, int length, int x, int y,
              COLORREF color, const RECT& clip);
