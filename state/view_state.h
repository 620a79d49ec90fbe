// The view of one control beyond its view mode and flag: the selection rectangle and the
// painters' counter. The window thread (pointer, menu, scripts) and both painters (window
// and decode thread) move the view from one state to the next; every such step on the
// mode, the flag and the rectangle together is made under the view's lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/ui/ui_types.h"

struct ControlState;

// View modes: what the pointer's next selection is for. A completed selection adds
// kViewModeCompleted, and the next paint carries it out.
constexpr int32_t kViewModeNormal = 0;
constexpr int32_t kViewModeZoom = 1;
constexpr int32_t kViewModeMotionArea1 = 2;  // areas 1..4 are modes 2..5
constexpr int32_t kViewModeCompleted = 1000;
constexpr int32_t kViewModeZoomed = kViewModeCompleted + kViewModeZoom;                // 1001
constexpr int32_t kViewModeDefineArea1 = kViewModeCompleted + kViewModeMotionArea1;    // 1002..1005

// View flags: how far the selection has come.
constexpr int32_t kViewFlagIdle = 0;       // no selection armed
constexpr int32_t kViewFlagArmed = 1;      // the next left-button press starts one
constexpr int32_t kViewFlagDragging = 2;   // the rubber band follows the pointer
constexpr int32_t kViewFlagCompleted = 3;  // released; the next paint takes it over

struct VideoView {
    std::mutex lock;          // guards selection and the read-modify-write of view mode and flag
    RECT selection{};         // client coordinates, as the pointer gave them
    std::atomic<long> paintCounter{0};  // painters inside or waiting at the entry gate
};

// The view of this control (it lives in the control's record). Can't fail.
VideoView* VideoViewOf(ControlState* state);
