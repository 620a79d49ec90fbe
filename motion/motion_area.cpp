#include "motion/motion_area.h"

#include <atomic>
#include <cstdio>

#include "camera/command_sender.h"

int MotionAreaWordsBuild(ControlState* state, int area, int left, int top, int right, int bottom, int pictureWidth,
                         char* out, size_t size) {
    if (area < 1 || area > 4) return -1;
    const int number = area - 1;
    // The dialog changes the sensitivities on the window thread while a paint may run on the
    // decode thread.
    int sensitivity = 0;
    if (number == 0) sensitivity = state->md1Sensitivity.load(std::memory_order_relaxed);
    if (number == 1) sensitivity = state->md2Sensitivity.load(std::memory_order_relaxed);
    // Model 8 measures areas on a half-size grid when it sends the larger pictures.
    const uint16_t model = state->cameraModel.load(std::memory_order_relaxed);
    if (model == 8 && pictureWidth > 320) {
        left /= 2;
        top /= 2;
        right /= 2;
        bottom /= 2;
    }
    int n = std::snprintf(out, size, "kv450-md %04d %04d %04d %04d %04d %04d ", number, sensitivity, left, top, right,
                          bottom);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

int MotionAreaDefine(ControlState* state, int area, int left, int top, int right, int bottom) {
    // The front buffer is not written while it is in front, and this runs inside a paint.
    const int width = state->display->bitmap[state->display->current.load() & 1].info.width;
    char words[kCommandSlotSize];
    char line[kCommandSlotSize];
    if (MotionAreaWordsBuild(state, area, left, top, right, bottom, width, words, sizeof words) < 0) return 0;
    if (CommandLineCompose(state, words, line, sizeof line) < 0) return 0;
    return PostCommandLine(state, line);
}
