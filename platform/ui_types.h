// Window-system value types shared by the control and the platform layer.
#pragma once
#include <cstdint>

struct Window;
using HWND = Window*;
struct Menu;
using HMENU = Menu*;
struct Picture;  // a loaded background picture (platform/picture)

struct RECT {
    int32_t left, top, right, bottom;
};
struct POINT {
    int32_t x, y;
};
