#include <algorithm>
#include <new>

#include "platform/ui.h"

HWND CreateWindowA(const char* className, HWND parent, int x, int y, int width, int height,
                   WNDPROC proc, void* userData) {
    auto* window = new (std::nothrow) Window;
    if (!window) return nullptr;
    window->className = className ? className : "";
    window->parent = parent;
    window->rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
    window->proc = proc;
    window->userData = userData;
    if (parent) parent->children.push_back(window);
    if (SendMessageA(window, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    return window;
}

bool DestroyWindow(HWND window) {
    if (!window) return false;
    while (!window->children.empty()) DestroyWindow(window->children.back());
    SendMessageA(window, WM_DESTROY, 0, 0);
    if (window->parent) {
        auto& siblings = window->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    }
    delete window;
    return true;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!window || !window->proc) return 0;
    return window->proc(window, message, wParam, lParam);
}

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

bool GetClientRect(HWND window, RECT* rect) {
    if (!window || !rect) return false;
    *rect = {0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
    return true;
}

bool InvalidateRect(HWND window, const RECT*, bool erase) {
    if (!window) return false;
    if (erase) window->eraseRequested.store(true);
    window->invalidations.fetch_add(1);
    return true;
}

int UpdateWindow(HWND window) {
    if (!window || window->invalidations.exchange(0) == 0) return 0;
    window->eraseRequested.store(false);
    SendMessageA(window, WM_PAINT, 0, 0);
    return 1;
}
