// Typed controls: push button, static text, edit box (single line, or multi-line read-only),
// check box, radio button and horizontal scroll bar, with the Win32 calls that read and set
// their values. The back-ends report what the user did as typed events; UiDeliverControlEvent
// (ui_controls.cpp) is the one place that turns them into WM_COMMAND and WM_HSCROLL for the
// control's parent. Values set by code send nothing, as on Windows.
//
// All calls here are for the window thread (asserted in debug builds).
#pragma once
#include <cstdint>
#include <string>

#include "platform/ui.h"

enum class UiControlKind : uint8_t {
    None,  // a plain window with its own message routine
    PushButton,
    Static,
    Edit,
    EditMultiLineReadOnly,
    CheckBox,
    RadioButton,
    HScrollBar,
};

// Window styles and control styles (Windows values).
constexpr uint32_t WS_TABSTOP = 0x00010000, WS_GROUP = 0x00020000, WS_DISABLED = 0x08000000,
                   WS_VISIBLE = 0x10000000, WS_CHILD = 0x40000000;
constexpr uint32_t BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2, BS_AUTOCHECKBOX = 0x3,
                   BS_RADIOBUTTON = 0x4, BS_AUTORADIOBUTTON = 0x9, BS_TYPEMASK = 0xF;
constexpr uint32_t ES_MULTILINE = 0x0004, ES_PASSWORD = 0x0020, ES_AUTOVSCROLL = 0x0040, ES_AUTOHSCROLL = 0x0080,
                   ES_READONLY = 0x0800;
constexpr uint32_t SBS_HORZ = 0x0;

// Notification codes (high word of WM_COMMAND's wParam) and button messages.
constexpr uint16_t BN_CLICKED = 0, EN_CHANGE = 0x0300;
constexpr UINT BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1;
constexpr WPARAM BST_UNCHECKED = 0, BST_CHECKED = 1;

// Scroll bars: which bar, and the codes in the low word of WM_HSCROLL's wParam.
constexpr int SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2;
constexpr uint16_t SB_LINELEFT = 0, SB_LINERIGHT = 1, SB_PAGELEFT = 2, SB_PAGERIGHT = 3, SB_THUMBPOSITION = 4,
                   SB_THUMBTRACK = 5, SB_LEFT = 6, SB_RIGHT = 7, SB_ENDSCROLL = 8;

// Creates a control of the given kind with its caption (label or text), id and style (BS_*,
// ES_*, WS_GROUP, WS_DISABLED) in parent's client area. Null for a null parent, kind None or
// when memory cannot be had. Sizes are clamped to 0..8192.
HWND UiCreateControl(HWND parent, UiControlKind kind, const char* text, int x, int y, int width, int height,
                     uint32_t id, uint32_t style);
// What kind of control the window is; None for plain windows and a null handle.
UiControlKind UiKindOf(HWND window);
// The child of parent with this control id (the first created), or null.
HWND GetDlgItem(HWND parent, int id);

// Scroll bar controls (bar must be SB_CTL). The range is inclusive and ordered (min > max is
// swapped); positions are clamped into it. SetScrollPos returns the previous position, 0 on
// bad arguments; GetScrollPos returns 0 on bad arguments.
bool SetScrollRange(HWND window, int bar, int minimum, int maximum, bool redraw);
bool GetScrollRange(HWND window, int bar, int* minimum, int* maximum);
int SetScrollPos(HWND window, int bar, int position, bool redraw);
int GetScrollPos(HWND window, int bar);

// ---- For tests: what a person does to a control, through the back-end's own event path. ----
// On GTK these act on the real widgets (so GTK's signals deliver them); headless they are
// delivered directly. False for a window that is not a control of that kind, is disabled or is
// hidden.
bool UiClickControl(HWND control);  // button, check box, radio button
// Moves a scroll bar as the user would: code is an SB_* code (SB_THUMBTRACK with position
// while dragging); UiEndScroll is the release of the mouse button.
bool UiScrollControl(HWND scrollBar, uint16_t code, int position);
bool UiEndScroll(HWND scrollBar);
// Replaces the text of an edit box as typing would (EN_CHANGE follows).
bool UiTypeText(HWND edit, const char* text);
