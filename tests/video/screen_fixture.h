// A control's record with a headless window and a front picture, for the screen tests.
#pragma once
#include <cstring>
#include <memory>

#include "platform/ui.h"
#include "state/control_state.h"
#include "state/control_state.h"
#include "video/render.h"

struct ScreenFixture {
    ControlLifetime lifetime;
    std::unique_ptr<ControlState> state{new ControlState{}};
    HWND window = nullptr;
    uint8_t slot[64]{};

    explicit ScreenFixture(int width = 640, int height = 480, WNDPROC proc = nullptr, void* data = nullptr) {
        lifetime.addReference = [](void*) {};
        lifetime.releaseReference = [](void*) {};
        ControlStateConstruct(state.get(), &lifetime);
        window = CreateWindowA("Static", nullptr, 0, 0, width, height, proc, data);
        state->window = window;
        state->currentFrameSlot = slot;  // a frame has been taken: paints go to the renderer
        SetPicture(640, 480);
    }
    ~ScreenFixture() { DestroyWindow(window); }

    // A front picture whose pixel (x, row from the bottom) is (x & 255, row & 255, 77).
    void SetPicture(int width, int height) {
        ControlState* s = state.get();
        s->display->current = 0;
        BitmapInfoHeader& h = s->display->bitmap[0].info;
        h = {};
        h.size = 40;
        h.width = width;
        h.height = height;
        h.planes = 1;
        h.bitCount = 24;
        h.sizeImage = static_cast<uint32_t>(width * height * 3);
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = s->display->buffers[0] + (static_cast<size_t>(row) * width + x) * 3;
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(row);
                p[2] = 77;
            }
        s->display->frameRecord[0] = {1234, 0, 1234};
    }
    // The colour shown for picture pixel (x, row from the bottom), as GetPixel reports it.
    static COLORREF PictureColour(int x, int row) {
        return static_cast<COLORREF>(77 | ((row & 255) << 8) | ((x & 255) << 16));
    }
    COLORREF Pixel(int x, int y) {
        HDC dc = GetDC(window);
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(window, dc);
        return c;
    }
    void ThreadPaint() {
        HDC dc = GetDC(window);
        RenderThreadPaint(state.get(), dc);
        ReleaseDC(window, dc);
    }
};
