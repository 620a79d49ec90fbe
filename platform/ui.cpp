// The window core shared by both back-ends: the window tree, messages, paint contexts,
// capture, mouse routing, WinExec and the container API.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "platform/files.h"
#include "platform/gdi_internal.h"
#include "platform/ui_backend.h"
#include "platform/ui_menu.h"
#include "platform/ui_window.h"

namespace {

// Set by UiInit; if anything asks for the back-end earlier, Backend() installs the headless one.
std::atomic<UiBackend*> backend{nullptr};
// Ids only increase, so a stale id from a destroyed window finds nothing in liveWindows instead of
// a later window.
std::atomic<uint64_t> nextWindowId{1};
std::map<uint64_t, Window*> liveWindows;  // window thread only
HWND captureWindow = nullptr;              // window thread only

// Guards launchHook, which a test may set from any thread while WinExec reads it.
std::mutex launchLock;
bool (*launchHook)(const std::vector<std::string>&) = nullptr;

UiBackend* Backend() {
    UiBackend* b = backend.load();
    if (!b) {
        UiBackend* headless = UiHeadlessBackend();
        // compare_exchange lets two threads racing here agree; reloading afterwards returns
        // whichever value won, which may be UiInit's choice.
        backend.compare_exchange_strong(b, headless);
        b = backend.load();
    }
    return b;
}

// Packs a COLORREF as red, green, blue from the high byte down: red 0x12, green 0x34, blue 0x56
// give 0x123456.
uint32_t PixelOf(COLORREF c) {
    return (uint32_t{GetRValue(c)} << 16) | (uint32_t{GetGValue(c)} << 8) | GetBValue(c);
}

Window* TopLevelOf(Window* w) {
    while (w && w->parent) w = w->parent;
    return w;
}

// Asks every plain window of the tree for a paint with erase: the first paint of a shown window.
void InvalidateTree(Window* w) {
    if (w->kind == UiControlKind::None) InvalidateRect(w, nullptr, true);
    for (Window* c : w->children) InvalidateTree(c);
}

// A window is live only while registered under its id and that entry still points to this same
// window.
bool WindowIsLive(Window* w) {
    if (!w) return false;
    auto it = liveWindows.find(w->id);
    return it != liveWindows.end() && it->second == w;
}

}  // namespace

// Null for an unknown or destroyed id; liveWindows is used from the window thread only.
Window* UiFindWindow(uint64_t id) {
    auto it = liveWindows.find(id);
    return it == liveWindows.end() ? nullptr : it->second;
}

std::vector<Window*> UiTopLevelWindows() {
    std::vector<Window*> result;
    // Ids rise with each window made, so the map yields top-level windows in creation order.
    for (auto& [id, w] : liveWindows)
        if (!w->parent) result.push_back(w);
    return result;
}

void UiRegisterWindow(Window* window) {
    window->id = nextWindowId++;
    liveWindows[window->id] = window;
    UiHandleAdded(window);
}

// The first call claims the window thread; a "Static" window passes its mouse input on to its
// parent (see UiInjectMouse).
HWND CreateWindowA(const char* className, HWND parent, int x, int y, int width, int height,
                   WNDPROC proc, void* userData) {
    UiClaimWindowThread();
    UiAssertWindowThread("CreateWindowA");
    auto* window = new (std::nothrow) Window;
    if (!window) return nullptr;
    window->className = className ? className : "";
    window->passesMouse = strcasecmp(window->className.c_str(), "Static") == 0;
    window->parent = parent;
    // Sizes are clamped to 0 through 8192: a width of -5 becomes 0, so rect.right equals x.
    width = std::clamp(width, 0, 8192);
    height = std::clamp(height, 0, 8192);
    window->rect = {x, y, x + width, y + height};
    window->proc = proc;
    window->userData = userData;
    window->surface = SurfaceCreate(width, height, PixelOf(kWindowBackground));
    // Registering and linking into the parent happen before WM_CREATE, so the handler can find the
    // window by id and through its parent.
    UiRegisterWindow(window);
    if (parent) parent->children.push_back(window);
    Backend()->WindowCreated(window);
    // A WM_CREATE handler answering -1 refuses creation: the window is destroyed and null
    // returned.
    if (SendMessageA(window, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    // A window made inside one already shown gets its first paint as if shown itself.
    if (Window* top = TopLevelOf(window); top->shown && WindowIsLive(window)) InvalidateTree(window);
    return window;
}

bool DestroyWindow(HWND window) {
    UiAssertWindowThread("DestroyWindow");
    // Null or already destroyed windows give false.
    if (!WindowIsLive(window)) return false;
    while (!window->children.empty()) DestroyWindow(window->children.back());
    SendMessageA(window, WM_DESTROY, 0, 0);
    // Clearing capture keeps mouse routing from targeting this window after it is deleted.
    if (captureWindow == window) captureWindow = nullptr;
    Backend()->WindowDestroying(window);
    {
        // No sink may run for a freed window; contexts still held keep the surface alive.
        std::lock_guard lock(window->surface->lock);
        window->surface->sink = nullptr;
        window->surface->sinkContext = nullptr;
    }
    // The window is unlinked from its parent, unregistered and only then deleted; its surface is a
    // shared_ptr and outlives it while DCs hold it.
    if (window->parent) {
        auto& siblings = window->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    }
    liveWindows.erase(window->id);
    UiHandleRemoved(window);
    delete window;
    return true;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!window) return 0;
    // Control windows route to UiControlMessage instead of a proc; the call runs on the caller's
    // thread and returns the handler's result, or 0 with no handler.
    if (window->kind != UiControlKind::None) return UiControlMessage(window, message, wParam, lParam);
    if (!window->proc) return 0;
    return window->proc(window, message, wParam, lParam);
}

// Only GWLP_USERDATA and GWLP_ID are stored; any other index reads 0.
LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    if (!window) return 0;
    if (index == GWLP_USERDATA) return reinterpret_cast<LONG_PTR>(window->userData);
    if (index == GWLP_ID) return static_cast<LONG_PTR>(window->commandId);
    return 0;
}

// Returns the previous value; an unknown index changes nothing and returns 0.
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    UiAssertWindowThread("SetWindowLongPtrA");
    if (!window) return 0;
    LONG_PTR old = GetWindowLongPtrA(window, index);
    if (index == GWLP_USERDATA) window->userData = reinterpret_cast<void*>(value);
    else if (index == GWLP_ID) window->commandId = static_cast<uint32_t>(value);
    return old;
}

// GW_CHILD is the first child in creation order, and GW_HWNDNEXT is the following sibling in the
// parent's children list.
HWND GetWindow(HWND window, UINT command) {
    if (!window) return nullptr;
    if (command == GW_CHILD) return window->children.empty() ? nullptr : window->children.front();
    if (command == GW_HWNDNEXT && window->parent) {
        auto& siblings = window->parent->children;
        auto it = std::find(siblings.begin(), siblings.end(), window);
        if (it != siblings.end() && ++it != siblings.end()) return *it;
    }
    return nullptr;
}

HWND GetParent(HWND window) { return window ? window->parent : nullptr; }

namespace {
// Copies at most size - 1 characters plus a terminator and returns the count without it: "Hello"
// into size 3 gives "He" and 2.
int CopyText(const std::string& from, char* to, int size) {
    if (!to || size <= 0) return 0;
    const int n = static_cast<int>(std::min(from.size(), static_cast<size_t>(size - 1)));
    std::memcpy(to, from.data(), static_cast<size_t>(n));
    to[n] = '\0';
    return n;
}
}  // namespace

int GetClassNameA(HWND window, char* name, int size) { return window ? CopyText(window->className, name, size) : 0; }

// Rects are stored relative to the parent, so offsets are summed up the chain: a child at (10,5)
// in a parent at (100,50) under a top-level at (0,0) gives left 110, top 55, relative to the
// top-level rather than the screen.
bool GetWindowRect(HWND window, RECT* rect) {
    if (!window || !rect) return false;
    RECT r = window->rect;
    for (Window* p = window->parent; p; p = p->parent) {
        r.left += p->rect.left;
        r.right += p->rect.left;
        r.top += p->rect.top;
        r.bottom += p->rect.top;
    }
    *rect = r;
    return true;
}

// The client area always starts at 0,0.
bool GetClientRect(HWND window, RECT* rect) {
    if (!window || !rect) return false;
    // Any thread: the picture's size is the client size, and MoveWindow changes it under the
    // picture's lock.
    std::lock_guard lock(window->surface->lock);
    *rect = {0, 0, window->surface->width, window->surface->height};
    return true;
}

// The client origin is the window's own top-left corner, plus the back-end's origin of its
// top-level: point (3,4) in a window at (110,55) whose top-level sits at (200,100) becomes
// (313,159).
bool ClientToScreen(HWND window, POINT* point) {
    if (!window || !point) return false;
    RECT r{};
    GetWindowRect(window, &r);
    POINT origin = Backend()->Origin(TopLevelOf(window));
    point->x += r.left + origin.x;
    point->y += r.top + origin.y;
    return true;
}

bool SetWindowTextA(HWND window, const char* text) {
    if (!window) return false;
    // Off the window thread the text is posted instead, and the post's result is returned; on the
    // window thread it is stored at once and a null text stores an empty string.
    if (!UiIsWindowThread()) return UiPostWindowText(window, text);
    window->text = text ? text : "";
    Backend()->ControlChanged(window);
    return true;
}

int GetWindowTextA(HWND window, char* text, int size) {
    UiAssertWindowThread("GetWindowTextA");
    return window ? CopyText(window->text, text, size) : 0;
}

// Returns whether the window was disabled before the call; the back-end hears only about a real
// change.
bool EnableWindow(HWND window, bool enable) {
    UiAssertWindowThread("EnableWindow");
    if (!window) return false;
    const bool wasDisabled = !window->enabled;
    if (window->enabled != enable) {
        window->enabled = enable;
        Backend()->ControlChanged(window);
    }
    return wasDisabled;
}

bool IsWindowEnabled(HWND window) { return window && window->enabled; }

bool ShowWindow(HWND window, int command) {
    UiAssertWindowThread("ShowWindow");
    if (!window) return false;
    const bool show = command != SW_HIDE;
    // A child control shows or hides alone through its own hidden flag.
    if (window->parent && window->kind != UiControlKind::None) {
        window->hidden = !show;
        Backend()->Show(window, show);
        return true;
    }
    // Any other window's command acts on its top-level's shown flag; the first show invalidates
    // the whole tree with erase.
    Window* top = TopLevelOf(window);
    if (show && !top->shown) {
        top->shown = true;
        InvalidateTree(top);
    }
    if (!show) top->shown = false;
    Backend()->Show(window, show);
    if (!window->parent && (command == SW_MAXIMIZE || command == SW_RESTORE)) UiSetMaximized(window, command == SW_MAXIMIZE);
    return true;
}

// Only this window's own hidden flag and its top-level's shown flag are consulted.
bool IsWindowVisible(HWND window) {
    if (!WindowIsLive(window)) return false;
    if (window->hidden) return false;
    return TopLevelOf(window)->shown;
}

// The rect is ignored and the whole window is repainted; erase stays set until BeginPaint takes
// it.
bool InvalidateRect(HWND window, const RECT*, bool erase) {
    if (!window) return false;
    if (erase) window->eraseRequested.store(true);
    // Only the first invalidation since the last paint posts a repaint, so many calls before a
    // paint coalesce into one.
    if (window->invalidations.fetch_add(1) == 0) Backend()->RepaintPosted(window);
    return true;
}

int UpdateWindow(HWND window) {
    // exchange(0) takes every pending invalidation at once; one raised during the WM_PAINT starts
    // a new count and posts another repaint.
    if (!window || window->invalidations.exchange(0) == 0) return 0;
    SendMessageA(window, WM_PAINT, 0, 0);
    return 1;
}

// Paints the window first and then its descendants, depth first.
void UiUpdateTree(Window* window) {
    if (!window) return;
    UpdateWindow(window);
    // A paint may create or destroy windows: walk a copy by id.
    std::vector<uint64_t> ids;
    for (Window* c : window->children) ids.push_back(c->id);
    // Ids of windows destroyed meanwhile give null, which the first line returns on.
    for (uint64_t id : ids) UiUpdateTree(UiFindWindow(id));
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    if (!window) return nullptr;
    HDC dc = DcCreate(window->surface, window, false);
    if (!dc) return nullptr;
    // The erase request is consumed here: the surface is marked touched and filled with the
    // background colour under its lock before the handler draws.
    bool erase = window->eraseRequested.exchange(false);
    if (erase) {
        Surface* s = window->surface.get();
        std::lock_guard lock(s->lock);
        SurfaceTouched(s, 0, s->height, true);
        std::fill(s->pixels.begin(), s->pixels.end(), PixelOf(kWindowBackground));
    }
    if (paint) {
        paint->hdc = dc;
        paint->fErase = erase;
        // rcPaint is always the whole client area.
        GetClientRect(window, &paint->rcPaint);
    }
    return dc;
}

bool EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (!paint || !paint->hdc) return false;
    // Pending drawing is flushed before the DC goes away.
    GdiFlush(paint->hdc);
    DcDestroy(paint->hdc);
    return true;
}

HDC GetDC(HWND window) {
    if (!window) return nullptr;
    return DcCreate(window->surface, window, false);
}

int ReleaseDC(HWND, HDC dc) {
    // A memory DC isn't released here: 0 is returned and nothing is freed.
    if (!dc || dc->memory) return 0;
    GdiFlush(dc);
    DcDestroy(dc);
    return 1;
}

// Returns the previous capture window; liveness isn't checked here but UiInjectMouse checks it.
HWND SetCapture(HWND window) { return std::exchange(captureWindow, window); }
bool ReleaseCapture() {
    captureWindow = nullptr;
    return true;
}
HWND GetCapture() { return captureWindow; }

// x and y are relative to window; the target is a live capture window, or else the first ancestor,
// starting with window itself, that doesn't pass the mouse on, and the point is shifted between
// the two rects: a click at (5,5) in a Static at (20,30) inside a parent at (0,0) reaches the
// parent as (25,35).
void UiInjectMouse(HWND window, UINT message, WPARAM keys, int x, int y) {
    if (!WindowIsLive(window)) return;
    HWND target = window;
    RECT from{};
    GetWindowRect(window, &from);
    if (captureWindow && WindowIsLive(captureWindow)) {
        target = captureWindow;
    } else {
        while (target->passesMouse && target->parent) target = target->parent;
    }
    if (!TopLevelOf(target)->enabled) return;  // its modal dialog is running
    RECT to{};
    GetWindowRect(target, &to);
    x += from.left - to.left;
    y += from.top - to.top;
    // The 16-bit casts pack each coordinate into its half of the lParam, so -1 becomes 0xFFFF.
    SendMessageA(target, message, keys, MAKELPARAM(static_cast<uint16_t>(x), static_cast<uint16_t>(y)));
}

uint32_t WinExec(const char* commandLine, int) {
    if (!commandLine) return 2;
    std::string line = commandLine;
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return 2;
    std::string program;
    // A quoted program runs to the closing quote, or to the end of the line when none is found; an
    // unquoted one runs to the first space or tab.
    if (line[i] == '"') {
        size_t close = line.find('"', i + 1);
        program = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        i = close == std::string::npos ? line.size() : close + 1;
    } else {
        size_t end = line.find_first_of(" \t", i);
        program = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end == std::string::npos ? line.size() : end;
    }
    // find_first_not_of gives npos when only blanks remain, and the min clamps it to the size, so
    // rest becomes empty.
    std::string rest = line.substr(std::min(line.find_first_not_of(" \t", i), line.size()));
    std::string lower = program;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> arguments;
    // The name is compared without case, and the picture path is mapped with MapPath and opened
    // with xdg-open.
    if (lower == "mspaint.exe" || lower == "mspaint") {
        // The rest of the line is one path, spaces and all: the picture to open.
        if (rest.empty()) return 2;
        arguments = {"xdg-open", MapPath(rest.c_str())};
    } else {
        arguments.push_back(program);
        size_t p = 0;
        // Arguments split on spaces and tabs with no quoting: `"C:\My Tools\x.exe" -a b` gives the
        // program followed by "-a" and "b".
        while ((p = rest.find_first_not_of(" \t", p)) != std::string::npos) {
            size_t end = rest.find_first_of(" \t", p);
            arguments.push_back(rest.substr(p, end == std::string::npos ? std::string::npos : end - p));
            p = end;
        }
    }
    bool (*hook)(const std::vector<std::string>&) = nullptr;
    {
        std::lock_guard lock(launchLock);
        hook = launchHook;
    }
    // The hook is copied under the lock but called after it is released; the result is 33 when the
    // program started and 2 otherwise, the same 2 returned for an empty line.
    bool started = hook ? hook(arguments) : LaunchProgram(arguments);
    return started ? 33 : 2;
}

void UiSetLaunchHookForTesting(bool (*hook)(const std::vector<std::string>&)) {
    std::lock_guard lock(launchLock);
    launchHook = hook;
}

// Claims the window thread; a headless request, or no GTK back-end, selects the headless one, and
// this store replaces any back-end Backend() installed earlier; returns whether a real screen is
// in use.
bool UiInit(bool headless) {
    UiClaimWindowThread();
    UiBackend* chosen = headless ? nullptr : UiGtkBackend();
    if (!chosen) chosen = UiHeadlessBackend();
    backend.store(chosen);
    return chosen->IsScreen();
}

bool UiIsScreen() { return Backend()->IsScreen(); }
bool UiRunFor(double seconds) { return Backend()->RunFor(seconds); }
void UiQuit() { Backend()->Quit(); }
bool UiSaveScreenshot(HWND window, const char* path) {
    if (!window || !path) return false;
    return Backend()->SaveScreenshot(window, path);
}
void UiShutdown() {}

// Builds a window's picture from its presented buffer, copied under the surface lock and clipped
// to the smaller of rect and surface sizes, with any uncovered pixels left at zero.
void UiCompose(Window* window, std::vector<uint32_t>* pixels, int* width, int* height) {
    const int w = window->rect.right - window->rect.left, h = window->rect.bottom - window->rect.top;
    pixels->assign(static_cast<size_t>(w) * h, 0);
    *width = w;
    *height = h;
    {
        std::lock_guard lock(window->surface->lock);
        const Surface& s = *window->surface;
        for (int y = 0; y < std::min(h, s.height); ++y)
            std::copy_n(s.presented.data() + static_cast<size_t>(y) * s.width, std::min(w, s.width),
                        pixels->data() + static_cast<size_t>(y) * w);
    }
    // Children are composed recursively and drawn in list order, so later siblings cover earlier
    // ones; a hidden child skips its whole subtree, and each child is clipped to the parent's
    // bounds.
    for (Window* child : window->children) {
        if (child->hidden) continue;
        std::vector<uint32_t> sub;
        int cw = 0, ch = 0;
        UiCompose(child, &sub, &cw, &ch);
        for (int y = 0; y < ch; ++y) {
            int ty = child->rect.top + y;
            if (ty < 0 || ty >= h) continue;
            for (int x = 0; x < cw; ++x) {
                int tx = child->rect.left + x;
                if (tx >= 0 && tx < w) (*pixels)[static_cast<size_t>(ty) * w + tx] = sub[static_cast<size_t>(y) * cw + x];
            }
        }
    }
}

// The number of invalidations not yet taken by UpdateWindow.
int UiPendingRepaints(HWND window) { return window ? window->invalidations.load() : 0; }
bool UiEraseRequested(HWND window) { return window && window->eraseRequested.load(); }
std::shared_ptr<Surface> UiWindowSurface(HWND window) { return window ? window->surface : nullptr; }

UiBackend* UiBackendForMenus() { return Backend(); }
UiBackend* UiCurrentBackend() { return Backend(); }
