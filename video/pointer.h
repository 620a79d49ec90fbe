// Pointer input of the control window, the zoom toggle and the motion-area commands. All run
// on the window thread; the renderer completes what they start (see video/view_state.h).
#pragma once
#include <cstdint>

#include "platform/ui/ui.h"

struct ControlState;

// Mouse messages of the control's own window (WM_RBUTTONDOWN, WM_LBUTTONDOWN, WM_MOUSEMOVE,
// WM_LBUTTONUP); ownWindow takes the capture. Returns true when message was one of them
// (every one is reported as handled).
bool PointerMessage(ControlState* state, HWND ownWindow, UINT message, WPARAM wParam, LPARAM lParam);

// Zoom on (armed, item 212 checked) or off (everything off, item unchecked). Nothing while
// the stopping flag is set.
void ZoomToggle(ControlState* state);

// Motion area 1..4 armed for selection (commands 224..227, MD1_html, MD2_html), whatever the
// stopping flag says.
void SelectMotionArea(ControlState* state, int area);
