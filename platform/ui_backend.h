// The interface each window back-end implements (headless in ui_headless.cpp, GTK in
// ui_gtk.cpp), and what the core shares with them.
#pragma once
#include <chrono>
#include <string>

#include "platform/ui.h"
#include "platform/ui_controls.h"
#include "platform/ui_window.h"

// What the user did to a control, as a back-end reports it.
struct UiControlEvent {
    enum class Kind : uint8_t { Clicked, TextEdited, Scrolled, ScrollEnded };
    uint64_t windowId = 0;
    Kind kind = Kind::Clicked;
    uint16_t code = 0;  // Scrolled: SB_* code
    int position = 0;   // Scrolled: where the thumb is (thumb codes)
    std::string text;   // TextEdited: the new text
};

// A running modal dialog or message box (ui_dialog.cpp keeps the list of them).
struct DialogRun {
    Window* dialog = nullptr;  // null for a message box
    Window* owner = nullptr;   // the top-level window it belongs to, or null
    bool ended = false;
    bool forced = false;  // ended by the platform (UiEndDialogsOf, quit): its result stands
    INT_PTR result = IDCANCEL;
    bool setupBusy = false;     // UiDialogSetupBusy: scripted steps wait
    bool busyReported = false;  // the set-up bound ran out and that was said
    std::chrono::steady_clock::time_point busySince{};
    bool stepsDone = false;   // its scripted steps have run out
    bool cancelSent = false;  // headless end: Escape was given
};

struct UiBackend {
    virtual ~UiBackend() = default;
    virtual bool IsScreen() const = 0;
    // Window thread. WindowCreated runs before WM_CREATE, WindowDestroying before the window
    // is freed (after WM_DESTROY).
    virtual void WindowCreated(Window* window) = 0;
    virtual void WindowDestroying(Window* window) = 0;
    virtual void Show(Window* window, bool show) = 0;
    // Window thread: the window's text, enabled state or control value was set by code; the
    // back-end shows it without reporting any event.
    virtual void ControlChanged(Window* window) = 0;
    // Window thread, tests: act on the control as a person would (see UiClickControl).
    virtual void UserAction(Window* window, const UiControlEvent& action) = 0;
    // Any thread: a repaint request was posted; must not wait for the window thread.
    virtual void RepaintPosted(Window* window) = 0;
    // Any thread: messages were posted; the window thread should call UiDrainPosted soon.
    // Must not wait for the window thread.
    virtual void PostsPending() = 0;
    // Window thread: the window was moved or resized by code (MoveWindow, or a top-level
    // window the core resized): the back-end places and sizes its widget from window->rect.
    virtual void WindowMoved(Window*) {}
    // Window thread, screens: asks the window system to make the top-level window full screen
    // or maximised, or not; its new size comes back through UiTopLevelResized. False when the
    // back-end has no window system to ask (the core then sizes the window itself).
    virtual bool SetFullScreen(Window*, bool) { return false; }
    virtual bool SetMaximized(Window*, bool) { return false; }
    // Screen position of a top-level window's client area.
    virtual POINT Origin(Window* topLevel) = 0;
    // Shows the menu and waits for a choice; 0 when cancelled.
    virtual uint32_t TrackPopup(Menu* menu, int x, int y, Window* owner) = 0;
    virtual bool RunFor(double seconds) = 0;
    // Window thread: one turn of a dialog's loop (serves posts, paints, input). False once
    // the program was asked to quit.
    virtual bool ModalTurn(Window* dialog) = 0;
    virtual void Quit() = 0;
    virtual bool SaveScreenshot(Window* window, const char* path) = 0;
    // Window thread: running dialogs were ended from outside; their loops should notice soon.
    virtual void DialogsEnded() = 0;
    // Window thread, screens only: shows a message box for run (its response sets run->ended
    // and run->result); null when it cannot be shown. MessageBoxClose takes it down.
    virtual void* MessageBoxOpen(Window* owner, const char* text, const char* caption, UINT type, DialogRun* run) = 0;
    virtual void MessageBoxClose(void* box) = 0;
};

UiBackend* UiHeadlessBackend();
// Null when no display can be opened.
UiBackend* UiGtkBackend();

// Core services for the back-ends.
// The live window with this id, or null. Window thread only.
Window* UiFindWindow(uint64_t id);
// Every live top-level window. Window thread only.
std::vector<Window*> UiTopLevelWindows();
// A top-level window's client area now has this size (the window system resized it): the
// window and its picture take it and the window gets WM_SIZE (SIZE_MAXIMIZED while it is
// maximised). Nothing when the size is unchanged. Window thread.
void UiTopLevelResized(Window* top, int width, int height);
// ShowWindow's SW_MAXIMIZE (on) and SW_RESTORE (off) on a top-level window. Window thread.
void UiSetMaximized(Window* top, bool on);
// Serves the repaint requests of window and its descendants.
void UiUpdateTree(Window* window);
// Sends the messages posted so far (those posted while it runs wait for the next call).
// Window thread.
void UiDrainPosted();
// Turns what the user did to a control into the control's new value and the Windows message
// for its parent (WM_COMMAND or WM_HSCROLL). Events for windows that are gone or disabled are
// dropped. Window thread.
void UiDeliverControlEvent(const UiControlEvent& event);
// The window's picture with its children drawn over it (0x00RRGGBB, top-down).
void UiCompose(Window* window, std::vector<uint32_t>* pixels, int* width, int* height);
// Writes 0x00RRGGBB pixels as a PNG file (gdk-pixbuf; needs no display).
bool UiWritePng(const std::vector<uint32_t>& pixels, int width, int height, const char* path);
// The current back-end.
UiBackend* UiCurrentBackend();
// Debug builds: stops when called off the window thread.
void UiAssertWindowThread(const char* call);
// The calling thread becomes the window thread unless one is known already.
void UiClaimWindowThread();
// SetWindowTextA off the window thread: hands the text over with a post. False when the
// window is not live.
bool UiPostWindowText(HWND window, const char* text);
// Typed controls answer their own messages (BM_GETCHECK, BM_SETCHECK). Window thread.
LRESULT UiControlMessage(Window* control, UINT message, WPARAM wParam, LPARAM lParam);
// Gives a new window its id and makes it live (UiFindWindow, IsWindow). Window thread.
void UiRegisterWindow(Window* window);
// What Escape or the close box does to a running dialog (WM_COMMAND IDCANCEL). Window thread.
void UiCancelDialog(Window* dialog);
// What Return does in a running dialog: the focused push button if focusedButton, else the
// default push button (BS_DEFPUSHBUTTON), else WM_COMMAND IDOK. Window thread.
void UiDialogReturnKey(Window* dialog);
// The list of running dialogs and message boxes, for UiEndDialogsOf. Window thread.
void UiDialogRunStarted(DialogRun* run);
void UiDialogRunFinished(DialogRun* run);
// True while a scroll bar's SB_ENDSCROLL is still due (the button is "held"). Window thread.
bool UiScrollUnderWay(HWND scrollBar);
// Registers/unregisters a window in the any-thread handle table (IsWindow, PostMessageA).
void UiHandleAdded(Window* window);
void UiHandleRemoved(Window* window);
