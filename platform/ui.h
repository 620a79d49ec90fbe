// Windows and message routing. A window is a rectangle with a message routine; messages
// keep their Windows numbers and parameter packing (mouse positions as unsigned 16-bit
// halves of lParam). Two back-ends present the same windows: GTK 3 on a real screen, and
// headless (surfaces in memory; tests and --headless). UiInit chooses one at run time;
// without UiInit the headless back-end is used.
//
// Threads: windows are created, destroyed, changed and receive their messages on the window
// thread (the one that called UiInit, or else created the first window). Debug builds assert
// this in the calls that change windows. InvalidateRect, GetClientRect, GetDC/ReleaseDC and
// drawing on a context are safe from any thread; a paint from another thread is shown by the
// window thread without that thread ever waiting for it. Other work is handed to the window
// thread with PostMessageA.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/ui_types.h"

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_APP = 0x8000;  // first message number free for a program's own use
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;  // the second press of a double click, instead of WM_LBUTTONDOWN
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;

constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

inline uint16_t LOWORD(uintptr_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
inline uint16_t HIWORD(uintptr_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }
inline WPARAM MAKEWPARAM(uint16_t low, uint16_t high) {
    return static_cast<WPARAM>(static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16));
}
inline LPARAM MAKELPARAM(uint16_t low, uint16_t high) {
    return static_cast<LPARAM>(static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16));
}

// The background a window is erased to (the system's face colour).
constexpr COLORREF kWindowBackground = 0xF0F0F0;

using LONG_PTR = intptr_t;

// Creates a window of className (any name; "Static" for the control's child) at (x, y) with
// the given size inside parent (null for a top-level window), then sends it WM_CREATE.
// Returns null when memory cannot be had or WM_CREATE returns -1 (the window is destroyed).
// Windows of class "Static" let the mouse through to their parent, as a plain static
// control does.
HWND CreateWindowA(const char* className, HWND parent, int x, int y, int width, int height,
                   WNDPROC proc, void* userData);
// A push button showing label; a click sends WM_COMMAND(commandId) to the parent.
HWND CreateButton(HWND parent, const char* label, int x, int y, int width, int height, uint32_t commandId);
// Sends WM_DESTROY to the window and its children (children first) and frees them.
bool DestroyWindow(HWND window);
// Calls the window's message routine; 0 for a null window or one without a routine. Typed
// controls answer their own messages (BM_GETCHECK, BM_SETCHECK). Window thread.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message for the window thread and returns at once, never waiting for it; the
// window thread sends it when it runs its loop (UiRunFor). A message whose window is gone by
// then is dropped. False for a window that is not live or when memory cannot be had. Any
// thread.
bool PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// True for a live window. Any thread.
bool IsWindow(HWND window);
// The window's user data (GWLP_USERDATA: the userData given at creation) or control id
// (GWLP_ID); 0 for a null window or another index. SetWindowLongPtrA returns the old value.
// Window thread.
constexpr int GWLP_ID = -12, GWLP_USERDATA = -21;
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
// GW_CHILD: the window's first child (the first created); GW_HWNDNEXT: the next sibling.
// Null when there is none. Window thread.
constexpr UINT GW_HWNDNEXT = 2, GW_CHILD = 5;
HWND GetWindow(HWND window, UINT command);
HWND GetParent(HWND window);
// Copies the class name (truncated, always terminated); its length, 0 on bad arguments.
int GetClassNameA(HWND window, char* name, int size);
// The window's rectangle: GetWindowRect in the top-level window's coordinates, GetClientRect
// from (0, 0).
bool GetWindowRect(HWND window, RECT* rect);
bool GetClientRect(HWND window, RECT* rect);
// Client coordinates to screen coordinates.
bool ClientToScreen(HWND window, POINT* point);
// A top-level window's caption, a control's label or an edit box's text. Called off the window
// thread it hands the change over with a post (WM_SETTEXT) and returns at once. Sends no
// notification to the parent. False for a null window.
bool SetWindowTextA(HWND window, const char* text);
// Copies the text (truncated, always terminated) and returns its length; 0 on bad arguments.
// Window thread.
int GetWindowTextA(HWND window, char* text, int size);
// Greys or restores a window and its input; returns whether it was disabled before (false for
// a null window). Window thread.
bool EnableWindow(HWND window, bool enable);
bool IsWindowEnabled(HWND window);
// Showing a window paints it for the first time: it gets WM_PAINT (with erase) even when
// nothing invalidated it yet. Window thread.
constexpr int SW_HIDE = 0, SW_MAXIMIZE = 3, SW_SHOW = 5, SW_RESTORE = 9;
// On a typed control it shows or hides that control only: a hidden control is not drawn and
// takes no input.
bool ShowWindow(HWND window, int command);
// On a top-level window SW_MAXIMIZE and SW_RESTORE show it and maximise it or give it back
// its size from before (see MoveWindow for how the new size is told).
// False for a hidden control or a top-level window not shown; true for other live windows.
bool IsWindowVisible(HWND window);

// ---- Sizes. ----
// WM_SIZE: wParam how (SIZE_RESTORED, or SIZE_MAXIMIZED for a maximised top-level window),
// lParam the new client width (low half) and height (high half). Sent, on the window thread,
// to a window whose size MoveWindow changed, and to a top-level window whenever its size
// changes: the person resized or maximised it, F11 or UiSetFullScreen, or MoveWindow.
constexpr WPARAM SIZE_RESTORED = 0, SIZE_MAXIMIZED = 2;
// Moves and resizes a window: (x, y) in its parent's client area; for a top-level window
// only the size counts (where it sits is the window system's). Its children move with it and
// keep their own sizes, as on Windows. A new size resizes the window's picture (cleared to
// the background; a context already held, such as a worker's GetDC, draws at the new size
// from its next drawing on) and sends WM_SIZE; repaint asks for a repaint with erase of the
// window and its children. Sizes are clamped to 0..8192. False for a window that is not live.
// Window thread.
bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint);
// Full screen for a top-level window: the whole screen without a frame; off gives it back its
// size from before. On a screen F11 in a top-level window that is not a dialog toggles it.
// Without a screen the screen is taken as 1280 x 1024. The new size arrives as WM_SIZE. False
// for a window that is not a live top-level window. Window thread.
bool UiSetFullScreen(HWND topLevel, bool on);
bool UiIsFullScreen(HWND topLevel);
bool UiIsMaximized(HWND topLevel);

// Marks the window for repaint; erase asks for the background to be cleared first. Safe from
// any thread; the back-end serves it with WM_PAINT on the window thread.
bool InvalidateRect(HWND window, const RECT* rect, bool erase);
// Serves pending repaint requests of the window by sending WM_PAINT. Returns how many paints ran.
int UpdateWindow(HWND window);

struct PAINTSTRUCT {
    HDC hdc;
    bool fErase;
    RECT rcPaint;
};
// The window's context for a WM_PAINT; erases first when a repaint asked for it.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
// Shows what was painted and frees the context.
bool EndPaint(HWND window, const PAINTSTRUCT* paint);
// A context on the window for use from any thread until ReleaseDC; GdiFlush shows what was
// drawn so far. Null for a null window.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// Mouse capture: while set, mouse messages go to this window wherever the pointer is.
HWND SetCapture(HWND window);
bool ReleaseCapture();
HWND GetCapture();

// Popup menus, built from the menu resources in resources/*.rc.
constexpr uint32_t MF_BYCOMMAND = 0x0000, MF_BYPOSITION = 0x0400, MF_ENABLED = 0x0000,
                   MF_GRAYED = 0x0001, MF_DISABLED = 0x0002, MF_UNCHECKED = 0x0000, MF_CHECKED = 0x0008;
constexpr uint32_t TPM_LEFTALIGN = 0x0000, TPM_RETURNCMD = 0x0100, TPM_VERTICAL = 0x0040;
// The text of string-table entry resourceId, truncated to size - 1 bytes and terminated; its
// length, 0 when there is no such entry (buffer then holds ""). Any thread.
int LoadStringA(int resourceId, char* buffer, int size);
// Menu resource id; null when there is no such resource.
HMENU LoadMenuA(int resourceId);
HMENU GetSubMenu(HMENU menu, int position);
// Frees a menu and its sub-menus. Destroying a sub-menu that belongs to a loaded menu only
// detaches it from that menu.
bool DestroyMenu(HMENU menu);
// Previous state (MF_CHECKED or MF_UNCHECKED), or 0xFFFFFFFF when there is no such item.
uint32_t CheckMenuItem(HMENU menu, uint32_t item, uint32_t flags);
// Previous state (MF_GRAYED/MF_DISABLED bits), or 0xFFFFFFFF when there is no such item.
uint32_t EnableMenuItem(HMENU menu, uint32_t item, uint32_t flags);
uint32_t GetMenuState(HMENU menu, uint32_t item, uint32_t flags);
// Shows the menu at screen position (x, y) and waits for a choice. The chosen command goes
// to owner as WM_COMMAND (result nonzero), or, with TPM_RETURNCMD, is the result.
uint32_t TrackPopupMenuEx(HMENU menu, uint32_t flags, int x, int y, HWND owner, const void* params);

// Runs a program the way the original platform's WinExec did, with the fixed names of the
// control's helpers mapped to this desktop: "mspaint.exe PATH" opens PATH (a Windows-style
// path is mapped) with xdg-open. Launched with an argument list, never through a shell.
// Returns a value above 31 on success, 2 when the program cannot be started.
uint32_t WinExec(const char* commandLine, int show);

// ---- Container API: choosing the back-end, running the window thread, screenshots. ----

// Chooses the back-end: GTK when headless is false and a display can be opened, else
// headless. Call once on the window thread before creating windows. Returns true for GTK.
bool UiInit(bool headless);
// True when windows are on a real screen.
bool UiIsScreen();
// Runs the window thread for the given seconds (negative: until the windows are closed):
// serves repaints, input and presents paints. Returns false once the user closed a
// top-level window (or UiQuit was called).
bool UiRunFor(double seconds);
void UiQuit();
// Saves what the window shows (with its children) as a PNG file. On a screen the picture is
// read back from the display. False when the file cannot be written.
bool UiSaveScreenshot(HWND window, const char* path);
// Releases the back-end's resources; windows must be destroyed first.
void UiShutdown();

// ---- For tests: input and menu choices as a person would give them. ----

// Delivers a mouse message (WM_LBUTTONDBLCLK too) as the device would: to the capture window if there is one, else
// to window, passed on from "Static" windows to their parent; x, y are window's client
// coordinates (negative values arrive as unsigned 16-bit, as on the original platform).
void UiInjectMouse(HWND window, UINT message, WPARAM keys, int x, int y);
// The next popup menu returns this command (0: the menu is cancelled) without waiting.
void UiInjectMenuChoice(uint32_t command);
// The last popup menu shown: its screen position and owner.
struct UiPopupRecord {
    int x = 0, y = 0;
    HWND owner = nullptr;
    int count = 0;  // popups shown so far
};
UiPopupRecord UiLastPopup();
// The person resized a top-level window to this client size (maximized: by maximising it), as
// the window system reports it: the window takes the size and gets WM_SIZE.
void UiInjectResize(HWND topLevel, int width, int height, bool maximized);
// Replaces program launching (WinExec) by a call to hook with the argument list; null
// restores real launching.
void UiSetLaunchHookForTesting(bool (*hook)(const std::vector<std::string>& arguments));
// Repaint requests not yet served, and whether one asked for erasing; 0/false for a null
// window. Any thread.
int UiPendingRepaints(HWND window);
bool UiEraseRequested(HWND window);
// The surface the window shows (what its paints published); null for a null window.
std::shared_ptr<Surface> UiWindowSurface(HWND window);
// True on the window thread (or before any window thread is known).
bool UiIsWindowThread();
