// Work the renderer carries out at paint time for other subsystems. Each hook is set once by
// the subsystem that owns the work (before the first Start); while one is null the renderer
// does only what keeps its own state sound, as noted.
#pragma once
#include <atomic>

struct ControlState;

struct RenderHooks {
    // Saves the picture on screen as a snapshot and clears both snapshot words. Called inside
    // the paint when the snapshot request word is 1. Null: the words are cleared, nothing
    // is saved.
    std::atomic<void (*)(ControlState* state)> saveSnapshot{nullptr};
    // Sends the motion-area definition for area 1..4 from the selection rectangle; the
    // renderer then sets the view mode to 0. Called only for pictures wider than 160 pixels.
    // Null: nothing is sent, the view mode still becomes 0.
    std::atomic<void (*)(ControlState* state, int area, int left, int top, int right, int bottom)>
        defineMotionArea{nullptr};
    // Saves the alarm picture of the frame on screen (drawn inverted by the renderer just
    // before). The renderer clears the motion alarm word afterwards. Null: nothing is saved.
    std::atomic<void (*)(ControlState* state)> saveAlarmSnapshot{nullptr};
};

// The process's one set of hooks.
RenderHooks& RenderHooksGet();
