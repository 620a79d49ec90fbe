#include "host/viewer_pointer.h"

#include "host/viewer_page.h"
#include "platform/ui.h"

namespace {

// A moment of the window thread between two movements: paints (the rubber band) are served.
void Pause(ViewerPage* page) { PageRunFor(page, 0.03); }

}  // namespace

void PagePointer(ViewerPage* page, ViewerCell* c, const ViewerPointer& p) {
    HWND w = c->controlWindow;
    if (!w || !IsWindow(w)) return;
    switch (p.kind) {
    case ViewerPointer::Kind::Click: {
        const WPARAM keys = (p.ctrl ? MK_CONTROL : 0) | (p.shift ? MK_SHIFT : 0);
        UiInjectMouse(w, WM_LBUTTONDOWN, MK_LBUTTON | keys, p.x1, p.y1);
        Pause(page);
        UiInjectMouse(w, WM_LBUTTONUP, keys, p.x1, p.y1);
        break;
    }
    case ViewerPointer::Kind::Drag: {
        // Pressed at the start, moved in a few steps as a hand would, let go at the end.
        constexpr int kMoves = 8;
        UiInjectMouse(w, WM_LBUTTONDOWN, MK_LBUTTON, p.x1, p.y1);
        Pause(page);
        for (int i = 1; i <= kMoves; ++i) {
            const int x = p.x1 + (p.x2 - p.x1) * i / kMoves, y = p.y1 + (p.y2 - p.y1) * i / kMoves;
            UiInjectMouse(w, WM_MOUSEMOVE, MK_LBUTTON, x, y);
            Pause(page);
        }
        UiInjectMouse(w, WM_LBUTTONUP, 0, p.x2, p.y2);
        break;
    }
    case ViewerPointer::Kind::RightClick:
        UiInjectMouse(w, WM_RBUTTONDOWN, MK_RBUTTON, p.x1, p.y1);  // the menu runs within this
        UiInjectMouse(w, WM_RBUTTONUP, 0, p.x1, p.y1);
        break;
    case ViewerPointer::Kind::Menu:
        break;  // queued by the step runner for the next right click
    }
    Pause(page);
}
