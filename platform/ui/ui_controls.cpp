// Typed controls: creation, the values code reads and sets, and the one routine that turns a
// back-end's control event into WM_COMMAND / WM_HSCROLL for the parent.
#include <algorithm>
#include <new>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/ui_backend.h"

namespace {

// Packs the background colour as 0x00RRGGBB for the surface fill; red 240, green 240, blue 240
// give 0xF0F0F0.
uint32_t FacePixel() {
    return (uint32_t{GetRValue(kWindowBackground)} << 16) | (uint32_t{GetGValue(kWindowBackground)} << 8) |
           GetBValue(kWindowBackground);
}

// IsWindow is checked before kind is read, so a stale handle gives false.
bool IsControl(Window* w, UiControlKind kind) { return w && IsWindow(w) && w->kind == kind; }

// Only SB_CTL on a scroll bar control is served; other bar values give false.
bool IsScrollBar(Window* w, int bar) { return bar == SB_CTL && IsControl(w, UiControlKind::HScrollBar); }

// Only the automatic styles change their own check state; a plain BS_CHECKBOX or BS_RADIOBUTTON
// leaves it to the parent via BM_SETCHECK.
bool AutoCheck(const Window* w) {
    const uint32_t type = w->style & BS_TYPEMASK;
    return (w->kind == UiControlKind::CheckBox && type == BS_AUTOCHECKBOX) ||
           (w->kind == UiControlKind::RadioButton && type == BS_AUTORADIOBUTTON);
}

// Unchanged states skip the back-end, so re-setting a state costs nothing.
void SetChecked(Window* w, bool checked) {
    if (w->checked == checked) return;
    w->checked = checked;
    UiCurrentBackend()->ControlChanged(w);
}

// An automatic radio button that is chosen clears the others of its group: the siblings from
// the nearest WS_GROUP at or before it up to the next WS_GROUP.
void ChooseRadio(Window* chosen) {
    // The parent is not checked here; UiDeliverControlEvent has already made sure there is one.
    auto& siblings = chosen->parent->children;
    auto at = std::find(siblings.begin(), siblings.end(), chosen);
    if (at == siblings.end()) return;
    auto first = at;
    while (first != siblings.begin() && !((*first)->style & WS_GROUP)) --first;
    for (auto it = first; it != siblings.end(); ++it) {
        if (it != first && ((*it)->style & WS_GROUP)) break;
        if (*it != chosen && (*it)->kind == UiControlKind::RadioButton) SetChecked(*it, false);
    }
    // Checked last, after the others in its group are cleared.
    SetChecked(chosen, true);
}

// Headless buttons show their label so screenshots say what is there.
void DrawLabel(Window* w, int width, int height) {
    // Draws into the control's surface: a black frame with the text centred on one line.
    if (HDC dc = GetDC(w)) {
        SelectObject(dc, GetStockObject(BLACK_PEN));
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, 0, 0, width, height);
        SetBkMode(dc, TRANSPARENT);
        RECT r{0, 0, width, height};
        DrawTextA(dc, w->text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        ReleaseDC(w, dc);
    }
}

}  // namespace

HWND UiCreateControl(HWND parent, UiControlKind kind, const char* text, int x, int y, int width, int height,
                     uint32_t id, uint32_t style) {
    UiAssertWindowThread("UiCreateControl");
    if (!IsWindow(parent) || kind == UiControlKind::None) return nullptr;
    // Sizes are clamped to 0..8192, so a negative width becomes 0.
    width = std::clamp(width, 0, 8192);
    height = std::clamp(height, 0, 8192);
    auto* window = new (std::nothrow) Window;
    if (!window) return nullptr;
    window->kind = kind;
    switch (kind) {
    case UiControlKind::PushButton: case UiControlKind::CheckBox: case UiControlKind::RadioButton:
        window->className = "Button"; break;
    case UiControlKind::Static:
        window->className = "Static";
        window->passesMouse = true;
        break;
    case UiControlKind::Edit: case UiControlKind::EditMultiLineReadOnly: window->className = "Edit"; break;
    // HScrollBar, and any other kind not named above, gets the ScrollBar class.
    default: window->className = "ScrollBar"; break;
    }
    window->parent = parent;
    window->rect = {x, y, x + width, y + height};
    window->id = 0;
    window->surface = SurfaceCreate(width, height, FacePixel());
    window->text = text ? text : "";
    window->commandId = id;
    window->style = style;
    window->enabled = (style & WS_DISABLED) == 0;
    // These style bits are added whatever style the caller passed.
    if (kind == UiControlKind::EditMultiLineReadOnly) window->style |= ES_MULTILINE | ES_READONLY;
    // Registered, then appended in creation order to the parent's children (the order GetDlgItem
    // searches and radio groups follow), then announced to the back-end before the label is drawn.
    UiRegisterWindow(window);
    parent->children.push_back(window);
    UiCurrentBackend()->WindowCreated(window);
    if (kind == UiControlKind::PushButton) DrawLabel(window, width, height);
    return window;
}

HWND CreateButton(HWND parent, const char* label, int x, int y, int width, int height, uint32_t commandId) {
    return UiCreateControl(parent, UiControlKind::PushButton, label, x, y, width, height, commandId, BS_PUSHBUTTON);
}

UiControlKind UiKindOf(HWND window) { return window && IsWindow(window) ? window->kind : UiControlKind::None; }

HWND GetDlgItem(HWND parent, int id) {
    if (!parent || !IsWindow(parent)) return nullptr;
    // Searches direct children only and returns the first with that id.
    for (Window* c : parent->children)
        if (static_cast<int>(c->commandId) == id) return c;
    return nullptr;
}

bool SetScrollRange(HWND window, int bar, int minimum, int maximum, bool) {
    UiAssertWindowThread("SetScrollRange");
    if (!IsScrollBar(window, bar)) return false;
    // A reversed range is swapped: 100, 0 becomes 0..100, and a position of 150 is pulled to 100.
    if (minimum > maximum) std::swap(minimum, maximum);
    window->scrollMin = minimum;
    window->scrollMax = maximum;
    window->scrollPos = std::clamp(window->scrollPos, minimum, maximum);
    UiCurrentBackend()->ControlChanged(window);
    return true;
}

bool GetScrollRange(HWND window, int bar, int* minimum, int* maximum) {
    UiAssertWindowThread("GetScrollRange");
    if (!IsScrollBar(window, bar) || !minimum || !maximum) return false;
    *minimum = window->scrollMin;
    *maximum = window->scrollMax;
    return true;
}

int SetScrollPos(HWND window, int bar, int position, bool) {
    UiAssertWindowThread("SetScrollPos");
    if (!IsScrollBar(window, bar)) return 0;
    const int old = window->scrollPos;
    // Returns the old position; with range 0..100, position -5 is stored as 0. The back-end hears
    // only of a real change.
    window->scrollPos = std::clamp(position, window->scrollMin, window->scrollMax);
    if (old != window->scrollPos) UiCurrentBackend()->ControlChanged(window);
    return old;
}

int GetScrollPos(HWND window, int bar) {
    UiAssertWindowThread("GetScrollPos");
    // Zero for a non-scroll-bar, which looks the same as position 0.
    return IsScrollBar(window, bar) ? window->scrollPos : 0;
}

LRESULT UiControlMessage(Window* control, UINT message, WPARAM wParam, LPARAM) {
    UiAssertWindowThread("SendMessageA");
    const bool checkable = control->kind == UiControlKind::CheckBox || control->kind == UiControlKind::RadioButton;
    switch (message) {
    case BM_GETCHECK: return checkable && control->checked ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
        // Only BST_CHECKED checks; any other wParam unchecks.
        if (checkable) SetChecked(control, wParam == BST_CHECKED);
        return 0;
    default: return 0;
    }
}

void UiDeliverControlEvent(const UiControlEvent& event) {
    UiAssertWindowThread("UiDeliverControlEvent");
    Window* w = UiFindWindow(event.windowId);
    // Events for a vanished, parentless, disabled or hidden control are dropped.
    if (!w || !w->parent || !w->enabled || w->hidden) return;
    // A window whose modal dialog runs takes no input.
    for (Window* up = w->parent; up; up = up->parent)
        if (!up->enabled) return;
    Window* parent = w->parent;
    const auto self = reinterpret_cast<LPARAM>(w);
    const auto id = static_cast<uint16_t>(w->commandId);
    switch (event.kind) {
    case UiControlEvent::Kind::Clicked:
        if (w->kind == UiControlKind::PushButton || w->kind == UiControlKind::CheckBox ||
            w->kind == UiControlKind::RadioButton) {
            if (AutoCheck(w)) {
                if (w->kind == UiControlKind::CheckBox) SetChecked(w, !w->checked);
                else ChooseRadio(w);
            } else if (w->kind != UiControlKind::PushButton) {
                // A widget of a non-automatic check box or radio button is redrawn from the
                // unchanged state.
                UiCurrentBackend()->ControlChanged(w);  // the widget may have toggled itself: undo
            }
            // The low word is the 16-bit command id, the high word the notification; lParam is the
            // control.
            SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), self);
        }
        break;
    case UiControlEvent::Kind::TextEdited:
        if (w->kind == UiControlKind::Edit) {
            // Stored before EN_CHANGE so the parent reads the new text.
            w->text = event.text;
            SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE), self);
        }
        break;
    case UiControlEvent::Kind::Scrolled: {
        // Codes above SB_RIGHT are dropped, so SB_ENDSCROLL comes only from a ScrollEnded event.
        if (w->kind != UiControlKind::HScrollBar || event.code > SB_RIGHT) break;
        // The bar does not move by itself: the parent answers with SetScrollPos.
        const bool thumb = event.code == SB_THUMBTRACK || event.code == SB_THUMBPOSITION;
        // Only thumb codes carry a position, clamped to the range: in 0..50 a drag to 80 reports
        // 50.
        const int position = thumb ? std::clamp(event.position, w->scrollMin, w->scrollMax) : 0;
        // Remembered so ScrollEnded can finish the gesture.
        w->scrolling = true;
        w->lastScrollCode = event.code;
        w->lastScrollPos = position;
        SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(event.code, static_cast<uint16_t>(position)), self);
        break;
    }
    case UiControlEvent::Kind::ScrollEnded:
        // An end with no scroll before it sends nothing, so a second release is silent.
        if (w->kind != UiControlKind::HScrollBar || !w->scrolling) break;
        w->scrolling = false;
        // A drag ends where the thumb was let go, then the scroll ends.
        if (w->lastScrollCode == SB_THUMBTRACK) {
            SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, static_cast<uint16_t>(w->lastScrollPos)),
                         self);
            // The parent may destroy the bar while handling the message; it is looked up again by
            // id before the next send.
            if (!UiFindWindow(event.windowId)) break;
        }
        SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), self);
        break;
    }
}

namespace {
// The control's id replaces the event's windowId and the action goes to the back-end; true means
// it was handed over, not that the parent reacted.
bool Act(HWND control, UiControlEvent action) {
    UiAssertWindowThread("UiClickControl");
    if (!control || !IsWindow(control) || !control->enabled || control->hidden) return false;
    action.windowId = control->id;
    UiCurrentBackend()->UserAction(control, action);
    return true;
}
}  // namespace

bool UiClickControl(HWND control) {
    const UiControlKind k = UiKindOf(control);
    if (k != UiControlKind::PushButton && k != UiControlKind::CheckBox && k != UiControlKind::RadioButton) return false;
    // Fields in order: window id, kind, code, position, text.
    return Act(control, {0, UiControlEvent::Kind::Clicked, 0, 0, {}});
}

bool UiScrollControl(HWND scrollBar, uint16_t code, int position) {
    // Uses the same code limit as delivery, so a refused code never reaches the back-end.
    if (UiKindOf(scrollBar) != UiControlKind::HScrollBar || code > SB_RIGHT) return false;
    return Act(scrollBar, {0, UiControlEvent::Kind::Scrolled, code, position, {}});
}

bool UiEndScroll(HWND scrollBar) {
    if (UiKindOf(scrollBar) != UiControlKind::HScrollBar) return false;
    return Act(scrollBar, {0, UiControlEvent::Kind::ScrollEnded, 0, 0, {}});
}

// True from a Scrolled event until its ScrollEnded.
bool UiScrollUnderWay(HWND scrollBar) { return UiKindOf(scrollBar) == UiControlKind::HScrollBar && scrollBar->scrolling; }

bool UiTypeText(HWND edit, const char* text) {
    if (UiKindOf(edit) != UiControlKind::Edit) return false;
    // Null text is typed as an empty string.
    return Act(edit, {0, UiControlEvent::Kind::TextEdited, 0, 0, text ? text : ""});
}
