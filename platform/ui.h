// Windows and message routing. A window is a rectangle with a message routine; messages
// keep their Windows numbers and parameter packing (mouse positions as unsigned 16-bit
// halves of lParam). This is the headless core; a screen back-end presents the same windows.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui_types.h"

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;

constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;

inline uint16_t LOWORD(uintptr_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
inline uint16_t HIWORD(uintptr_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }
inline LPARAM MAKELPARAM(uint16_t low, uint16_t high) {
    return static_cast<LPARAM>(static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16));
}

struct Window {
    Window* parent = nullptr;
    std::string className;
    RECT rect{};  // position in the parent's client area
    WNDPROC proc = nullptr;
    void* userData = nullptr;
    std::vector<Window*> children;
    std::atomic<int> invalidations{0};  // repaint requests not yet served
    std::atomic<bool> eraseRequested{false};
};

// Creates a window of className (any name; "Static" for the control's child) at (x, y) with
// the given size inside parent (null for a top-level window), then sends it WM_CREATE.
// Returns null when memory cannot be had or WM_CREATE returns -1 (the window is destroyed).
HWND CreateWindowA(const char* className, HWND parent, int x, int y, int width, int height,
                   WNDPROC proc, void* userData);
// Sends WM_DESTROY to the window and its children (children first) and frees them.
bool DestroyWindow(HWND window);
// Calls the window's message routine; 0 for a null window or one without a routine.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The window's rectangle: GetWindowRect in the top-level window's coordinates, GetClientRect
// from (0, 0).
bool GetWindowRect(HWND window, RECT* rect);
bool GetClientRect(HWND window, RECT* rect);
// Marks the window for repaint; erase asks for the background to be cleared first. Safe from
// any thread; the screen back-end (or a test) serves it with WM_PAINT.
bool InvalidateRect(HWND window, const RECT* rect, bool erase);
// Serves pending repaint requests of the window by sending WM_PAINT. Returns how many paints ran.
int UpdateWindow(HWND window);
