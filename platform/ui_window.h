// The window record. Only platform/ sees it: everything else holds handles and calls.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/ui.h"
#include "platform/ui_controls.h"
#include "platform/ui_dialog.h"

struct Window {
    Window* parent = nullptr;
    std::string className;
    RECT rect{};  // position in the parent's client area
    WNDPROC proc = nullptr;
    void* userData = nullptr;
    std::vector<Window*> children;
    std::atomic<int> invalidations{0};  // repaint requests not yet served
    std::atomic<bool> eraseRequested{false};
    bool passesMouse = false;  // "Static" windows: the mouse goes to the parent
    bool shown = false;        // top-level windows: ShowWindow(SW_SHOW) happened
    bool fullScreen = false;   // top-level windows: UiSetFullScreen or F11 made it full screen
    bool maximized = false;    // top-level windows: maximised by the person or SW_MAXIMIZE
    RECT restoreRect{};        // top-level windows: the size to go back to from either

    uint64_t id = 0;                   // never reused; back-ends refer to windows by it
    std::shared_ptr<Surface> surface;  // what the window shows
    std::string text;                  // caption, label or edit text (window thread only)
    uint32_t commandId = 0;            // a control's id: WM_COMMAND/GetDlgItem

    // Typed controls: what the window is and its value (window thread only).
    UiControlKind kind = UiControlKind::None;
    uint32_t style = 0;
    bool enabled = true;
    bool hidden = false;  // a control hidden by ShowWindow (dialog items without WS_VISIBLE)
    bool checked = false;
    int scrollMin = 0, scrollMax = 100, scrollPos = 0;
    bool scrolling = false;   // a scroll started and its SB_ENDSCROLL is still due
    uint16_t lastScrollCode = SB_ENDSCROLL;
    int lastScrollPos = 0;

    // Dialogs (ui_dialog.cpp).
    struct DialogRun* dialogRun = nullptr;  // set while DialogBoxParamA runs for this window
    Window* owner = nullptr;                 // the top-level window a dialog belongs to
    DLGPROC dialogProc = nullptr;
    int baseUnitX = 0, baseUnitY = 0;

    void* backendData = nullptr;  // owned by the back-end
};
