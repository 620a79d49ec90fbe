#include "video/pointer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os/files.h"
#include "resources/resource_ids.h"
#include "state/control_state.h"
#include "state/view_state.h"
#include "video/render.h"

namespace {

constexpr uint32_t kZoomItem = IDM_ZOOM;

void RightButtonDown(ControlState* s, WPARAM keys, int x, int y) {
    if (s->stopping.load() || keys != MK_RBUTTON) return;
    POINT at{x, y};
    ClientToScreen(s->window, &at);
    TrackPopupMenuEx(s->popupMenu, TPM_VERTICAL, at.x, at.y, s->window, nullptr);
}

void LeftButtonDown(ControlState* s, HWND ownWindow, WPARAM keys, int x, int y) {
    if (s->stopping.load()) return;
    if (s->videoOn.load() == 0 && s->backgroundPath[0] != '\0') {
        // A page sets this path: only an existing picture file is handed to the viewer, never
        // a URL, a scheme handler or an option.
        if (!FileIsRegularAbsolute(s->backgroundPath)) return;
        char command[300];
        std::snprintf(command, sizeof command, "mspaint.exe %s", s->backgroundPath);
        WinExec(command, SW_SHOW);  // a failure is not reported
        return;
    }
    VideoView* view = VideoViewOf(s);
    if (keys == MK_LBUTTON) {
        SetCapture(ownWindow);
        std::lock_guard lock(view->lock);
        if (s->viewFlag.load() == kViewFlagArmed) {
            view->selection = {x, y, 0, 0};
            s->viewFlag = kViewFlagDragging;
        }
    } else if (keys == (MK_LBUTTON | MK_CONTROL) || keys == (MK_LBUTTON | MK_SHIFT | MK_CONTROL)) {
        // Ctrl+Shift also keeps the camera's own picture of the frame.
        int32_t idle = 0;
        if (s->snapshotRequest.compare_exchange_strong(idle, 1)) {
            s->snapshotSecond = (keys & MK_SHIFT) ? 1 : 0;
            RequestRepaint(s);
        }
    }
}

void MouseMove(ControlState* s, int x, int y) {
    if (s->stopping.load()) return;
    VideoView* view = VideoViewOf(s);
    {
        std::lock_guard lock(view->lock);
        if (s->viewFlag.load() != kViewFlagDragging) return;
        view->selection.right = x;
        view->selection.bottom = y;
    }
    RequestRepaint(s);
}

void LeftButtonUp(ControlState* s) {
    if (s->stopping.load()) return;
    VideoView* view = VideoViewOf(s);
    {
        std::lock_guard lock(view->lock);
        if (s->viewFlag.load() == kViewFlagDragging) {
            const RECT& r = view->selection;
            // A zoom rectangle of 15 pixels or less either way, or drawn up or to the left, is
            // discarded and zoom stays armed.
            bool accepted = s->viewMode.load() != kViewModeZoom || (r.right - r.left > 15 && r.bottom - r.top > 15);
            s->viewFlag = accepted ? kViewFlagCompleted : kViewFlagArmed;
        }
    }
    ReleaseCapture();
}

}  // namespace

bool PointerMessage(ControlState* s, HWND ownWindow, UINT message, WPARAM wParam, LPARAM lParam) {
    // Positions are the unsigned 16-bit halves: left of or above the window reads above 60000.
    const int x = LOWORD(static_cast<uintptr_t>(lParam));
    const int y = HIWORD(static_cast<uintptr_t>(lParam));
    switch (message) {
    case WM_RBUTTONDOWN: RightButtonDown(s, wParam, x, y); return true;
    case WM_LBUTTONDOWN: LeftButtonDown(s, ownWindow, wParam, x, y); return true;
    case WM_MOUSEMOVE: MouseMove(s, x, y); return true;
    case WM_LBUTTONUP: LeftButtonUp(s); return true;
    default: return false;
    }
}

void ZoomToggle(ControlState* s) {
    if (s->stopping.load()) return;
    VideoView* view = VideoViewOf(s);
    bool zoomOn = false;
    {
        std::lock_guard lock(view->lock);
        int32_t mode = s->viewMode.load();
        if (mode >= kViewModeCompleted) mode -= kViewModeCompleted;
        zoomOn = mode == kViewModeNormal;
        s->viewMode = zoomOn ? kViewModeZoom : kViewModeNormal;
        s->viewFlag = zoomOn ? kViewFlagArmed : kViewFlagIdle;
    }
    CheckMenuItem(s->popupMenu, kZoomItem, zoomOn ? MF_CHECKED : MF_UNCHECKED);
}

void SelectMotionArea(ControlState* s, int area) {
    if (area < 1 || area > 4) return;
    VideoView* view = VideoViewOf(s);
    std::lock_guard lock(view->lock);
    s->viewMode = kViewModeMotionArea1 + area - 1;
    s->viewFlag = kViewFlagArmed;
}
