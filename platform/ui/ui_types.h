// Window-system value types shared by the control and the platform layer.
#pragma once
#include <cstdint>

struct Window;
using HWND = Window*;
struct Menu;
using HMENU = Menu*;
struct DeviceContext;  // a drawing context on a window or memory surface (platform/gdi)
using HDC = DeviceContext*;
struct Picture;  // a loaded background picture (platform/picture)

using COLORREF = uint32_t;  // 0x00BBGGRR, as Windows writes colours

struct RECT {
    int32_t left, top, right, bottom;
};
struct POINT {
    int32_t x, y;
};
