// The paint routine: the front picture stretched over the control window, with the camera's
// text items and motion regions, the rubber band or the zoomed view, and the status line. It
// also carries out what waits for a paint: the snapshot, the motion-area definition and the
// alarm picture.
#pragma once
#include <cstdint>

#include "platform/ui/ui_types.h"

struct ControlState;

// Thread paint: called by the decode and display thread after every frame, with the device
// context it obtained with GetDC on the control window when it started. Safe to call while
// the window thread paints: the entry gate lets one painter per control draw at a time.
// frameArrivedUs is when the painted frame's last byte came (MonotonicMicroseconds, 0 when
// unknown): the painted event then tells the container how long the frame took to show.
void RenderThreadPaint(ControlState* state, HDC threadDc, uint64_t frameArrivedUs = 0);

// Window paint: the WM_PAINT answer once a frame has been taken; BeginPaint/EndPaint inside.
void RenderWindowPaint(ControlState* state);

// WM_PAINT of the control window: the renderer when a frame has been taken (current frame
// slot not null), otherwise the idle painter. Returns 0.
int RenderPaintDispatch(ControlState* state);

// Repaint request: invalidates the whole client area of the control window with erase.
// Safe from any thread; does nothing without a window.
void RequestRepaint(ControlState* state);
