// The view of one control beyond its view mode and flag: the selection rectangle and the
// painters' counter. The window thread (pointer, menu, scripts) and both painters (window
// and decode thread) move the view from one state to the next; every such step on the
// mode, the flag and the rectangle together is made under the view's lock.
#pragma once
#include <atomic>
#include <mutex>

#include "platform/ui_types.h"

struct ControlState;

struct VideoView {
    std::mutex lock;          // guards selection and the read-modify-write of view mode and flag
    RECT selection{};         // client coordinates, as the pointer gave them
    std::atomic<long> paintCounter{0};  // painters inside or waiting at the entry gate
};

// The view of this control (it lives in the control's record). Can't fail.
VideoView* VideoViewOf(ControlState* state);
