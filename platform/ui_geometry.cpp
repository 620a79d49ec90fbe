// Window sizes: MoveWindow, WM_SIZE, maximised and full-screen top-level windows. A window's
// client size is its picture's size; the picture is resized in place, so that contexts held
// by other threads (the decode thread's GetDC) keep drawing into the window.
#include <algorithm>

#include "platform/ui_backend.h"

namespace {

constexpr uint32_t kBackgroundPixel = 0xF0F0F0;  // kWindowBackground as a surface pixel

// What a screen is taken to be without one (the size the GUI tests give Xvfb).
constexpr int kHeadlessScreenWidth = 1280, kHeadlessScreenHeight = 1024;

bool IsLive(Window* w) { return w && UiFindWindow(w->id) == w; }

void InvalidateAll(Window* w) {
    if (w->kind == UiControlKind::None) InvalidateRect(w, nullptr, true);
    for (Window* c : w->children) InvalidateAll(c);
}

// The window and its descendants are placed again (a window's position is relative to its
// parent, but back-ends place widgets in the top-level window).
void PlaceTree(UiBackend* backend, Window* w) {
    backend->WindowMoved(w);
    for (Window* c : w->children) PlaceTree(backend, c);
}

void SendSize(Window* w) {
    const int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    const WPARAM how = !w->parent && w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
    SendMessageA(w, WM_SIZE, how, MAKELPARAM(static_cast<uint16_t>(width), static_cast<uint16_t>(height)));
}

// Gives w the rectangle r; true when its size changed (the picture then is resized too).
bool SetRect(Window* w, RECT r) {
    const bool resized = r.right - r.left != w->rect.right - w->rect.left || r.bottom - r.top != w->rect.bottom - w->rect.top;
    w->rect = r;
    if (resized) SurfaceResize(w->surface.get(), r.right - r.left, r.bottom - r.top, kBackgroundPixel);
    return resized;
}

// Full screen or maximised without a window system to ask: the core sizes the window.
void EmulateScreenState(Window* top, bool on) {
    const RECT to = on ? RECT{top->rect.left, top->rect.top, top->rect.left + kHeadlessScreenWidth,
                              top->rect.top + kHeadlessScreenHeight}
                       : top->restoreRect;
    UiTopLevelResized(top, to.right - to.left, to.bottom - to.top);
}

}  // namespace

void UiTopLevelResized(Window* top, int width, int height) {
    UiAssertWindowThread("UiTopLevelResized");
    if (!IsLive(top) || top->parent) return;
    width = std::clamp(width, 0, 8192);
    height = std::clamp(height, 0, 8192);
    if (!SetRect(top, {top->rect.left, top->rect.top, top->rect.left + width, top->rect.top + height})) return;
    SendSize(top);
    if (IsLive(top)) InvalidateAll(top);
}

bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint) {
    UiAssertWindowThread("MoveWindow");
    if (!IsLive(window)) return false;
    width = std::clamp(width, 0, 8192);
    height = std::clamp(height, 0, 8192);
    RECT r{x, y, x + width, y + height};
    if (!window->parent) r = {window->rect.left, window->rect.top, window->rect.left + width, window->rect.top + height};
    const bool resized = SetRect(window, r);
    PlaceTree(UiCurrentBackend(), window);
    if (resized) SendSize(window);
    if (repaint && IsLive(window)) InvalidateAll(window);
    return true;
}

bool UiSetFullScreen(HWND top, bool on) {
    UiAssertWindowThread("UiSetFullScreen");
    if (!IsLive(top) || top->parent) return false;
    if (top->fullScreen == on) return true;
    if (on && !top->maximized) top->restoreRect = top->rect;
    top->fullScreen = on;
    if (!UiCurrentBackend()->SetFullScreen(top, on)) EmulateScreenState(top, on || top->maximized);
    return true;
}

bool UiIsFullScreen(HWND top) { return IsLive(top) && top->fullScreen; }
bool UiIsMaximized(HWND top) { return IsLive(top) && top->maximized; }

// ShowWindow's SW_MAXIMIZE and SW_RESTORE on a top-level window.
void UiSetMaximized(Window* top, bool on) {
    if (!IsLive(top) || top->parent || top->maximized == on) return;
    if (on && !top->fullScreen) top->restoreRect = top->rect;
    top->maximized = on;
    if (!UiCurrentBackend()->SetMaximized(top, on) && !top->fullScreen) EmulateScreenState(top, on);
}

void UiInjectResize(HWND top, int width, int height, bool maximized) {
    if (!IsLive(top) || top->parent) return;
    if (maximized && !top->maximized && !top->fullScreen) top->restoreRect = top->rect;
    top->maximized = maximized;
    UiTopLevelResized(top, width, height);
}
