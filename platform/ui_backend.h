// The interface each window back-end implements (headless in ui_headless.cpp, GTK in
// ui_gtk.cpp), and what the core shares with them.
#pragma once
#include "platform/ui.h"

struct UiBackend {
    virtual ~UiBackend() = default;
    virtual bool IsScreen() const = 0;
    // Window thread. WindowCreated runs before WM_CREATE, WindowDestroying before the window
    // is freed (after WM_DESTROY).
    virtual void WindowCreated(Window* window) = 0;
    virtual void WindowDestroying(Window* window) = 0;
    virtual void Show(Window* window, bool show) = 0;
    virtual void TextChanged(Window* window) = 0;
    // Any thread: a repaint request was posted; must not wait for the window thread.
    virtual void RepaintPosted(Window* window) = 0;
    // Screen position of a top-level window's client area.
    virtual POINT Origin(Window* topLevel) = 0;
    // Shows the menu and waits for a choice; 0 when cancelled.
    virtual uint32_t TrackPopup(Menu* menu, int x, int y, Window* owner) = 0;
    virtual bool RunFor(double seconds) = 0;
    virtual void Quit() = 0;
    virtual bool SaveScreenshot(Window* window, const char* path) = 0;
};

UiBackend* UiHeadlessBackend();
// Null when no display can be opened.
UiBackend* UiGtkBackend();

// Core services for the back-ends.
// The live window with this id, or null. Window thread only.
Window* UiFindWindow(uint64_t id);
// Every live top-level window. Window thread only.
std::vector<Window*> UiTopLevelWindows();
// Serves the repaint requests of window and its descendants.
void UiUpdateTree(Window* window);
// The window's picture with its children drawn over it (0x00RRGGBB, top-down).
void UiCompose(Window* window, std::vector<uint32_t>* pixels, int* width, int* height);
// Writes 0x00RRGGBB pixels as a PNG file (gdk-pixbuf; needs no display).
bool UiWritePng(const std::vector<uint32_t>& pixels, int width, int height, const char* path);
