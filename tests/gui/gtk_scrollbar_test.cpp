// The image dialog's scroll bars on GTK under Xvfb, worked with a real mouse and keyboard
// (XTest): the arrow buttons, a trough click and the page, Home and End keys give the codes a
// Windows scroll bar gives, each gesture ending with SB_ENDSCROLL; a screenshot of the dialog
// (left in the build folder as scrollbars.png) shows the arrows.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_controls.h"
#include "platform/ui_dialog.h"
#include "resources/resource_ids.h"

// Xlib names its window type Window, as the platform does: renamed here.
#define Window XWindow
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Window

namespace {

std::vector<int> codes;  // the scroll codes the dialog heard, in order

INT_PTR ScrollDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        if (HWND bar = GetDlgItem(dialog, IDC_BRIGHTNESS_BAR)) {
            SetScrollRange(bar, SB_CTL, 0, 100, false);
            SetScrollPos(bar, SB_CTL, 50, false);
        }
        return 1;
    }
    if (message == WM_HSCROLL) codes.push_back(LOWORD(wParam));
    return 0;
}

GtkWidget* ToplevelTitled(const char* title) {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0)
            found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
}

GtkWidget* FirstScrollbar(GtkWidget* widget) {
    if (GTK_IS_SCROLLBAR(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l && !found; l = l->next) found = FirstScrollbar(GTK_WIDGET(l->data));
    g_list_free(children);
    return found;
}

// One gesture of the person at the keyboard or mouse, and the codes it must give.
struct Gesture {
    const char* what;
    enum { Click, Key } kind;
    double atWidth;  // Click: where along the bar, as a fraction of its width
    KeySym key;      // Key
    std::vector<int> expected;
    int holdMs = 20;  // the button or key is held this long
};

const Gesture kGestures[] = {
    {"left arrow button", Gesture::Click, -1, 0, {SB_LINELEFT, SB_ENDSCROLL}},
    {"right arrow button", Gesture::Click, -2, 0, {SB_LINERIGHT, SB_ENDSCROLL}},
    {"trough right of the thumb", Gesture::Click, 0.85, 0, {SB_PAGERIGHT, SB_ENDSCROLL}},
    {"trough left of the thumb", Gesture::Click, 0.2, 0, {SB_PAGELEFT, SB_ENDSCROLL}},
    {"Page Up", Gesture::Key, 0, XK_Page_Up, {SB_PAGELEFT, SB_ENDSCROLL}},
    {"Page Down", Gesture::Key, 0, XK_Page_Down, {SB_PAGERIGHT, SB_ENDSCROLL}},
    {"Home", Gesture::Key, 0, XK_Home, {SB_LEFT, SB_ENDSCROLL}},
    {"End", Gesture::Key, 0, XK_End, {SB_RIGHT, SB_ENDSCROLL}},
    {"Left", Gesture::Key, 0, XK_Left, {SB_LINELEFT, SB_ENDSCROLL}},
    // Held: the arrow repeats after a pause, then every 50 ms (at least 4 more in 700 ms).
    {"right arrow button held", Gesture::Click, -2, 0, {SB_LINERIGHT, SB_LINERIGHT, SB_LINERIGHT, SB_LINERIGHT,
                                                        SB_LINERIGHT, SB_ENDSCROLL}, 700},
};
constexpr size_t kCount = sizeof kGestures / sizeof kGestures[0];

struct Run {
    size_t next = 0;       // the gesture to give
    size_t heardFrom = 0;  // codes heard before it
    std::vector<std::vector<int>> heard{kCount};
    std::chrono::steady_clock::time_point at;
    bool shot = false;
    bool started = false;
    bool holding = false;  // a long press whose release is still to come
    std::chrono::steady_clock::time_point releaseAt;
    std::string failure;
} run;

// Gives one gesture per 300 ms, so each is served before the next.
void Person(HWND dialog, void*) {
    const auto now = std::chrono::steady_clock::now();
    if (!run.started) {
        run.started = true;
        run.at = now + std::chrono::milliseconds(400);
        return;
    }
    if (run.holding && now >= run.releaseAt) {
        // Released from a later turn: a delayed XTest event would hold up GTK's own X requests.
        Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        XTestFakeButtonEvent(x, 1, False, 0);
        XFlush(x);
        run.holding = false;
    }
    if (now < run.at) return;
    run.at = now + std::chrono::milliseconds(300 + (run.next < kCount ? kGestures[run.next].holdMs : 0));
    if (!run.shot) {  // a turn of its own: the screenshot runs the loop for a while
        run.shot = UiSaveScreenshot(dialog, "scrollbars.png");
        return;
    }
    if (run.next > 0) run.heard[run.next - 1].assign(codes.begin() + static_cast<long>(run.heardFrom), codes.end());
    if (run.next == kCount) {
        EndDialog(dialog, IDOK);
        return;
    }
    char caption[64];
    GetWindowTextA(dialog, caption, sizeof caption);
    GtkWidget* window = ToplevelTitled(caption);
    GtkWidget* bar = window ? FirstScrollbar(window) : nullptr;
    if (!bar) {
        run.failure = "no scroll bar";
        EndDialog(dialog, -2);
        return;
    }
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // Where the scroll bar window is on the screen, arrows included.
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, IDC_BRIGHTNESS_BAR), &r);
    POINT origin{r.left, r.top};
    ClientToScreen(dialog, &origin);
    const int width = r.right - r.left, height = r.bottom - r.top;
    const Gesture& g = kGestures[run.next];
    run.heardFrom = codes.size();
    if (g.kind == Gesture::Click) {
        const int offset = g.atWidth == -1 ? 5 : g.atWidth == -2 ? width - 6 : static_cast<int>(width * g.atWidth);
        XTestFakeMotionEvent(x, -1, origin.x + offset, origin.y + height / 2, 0);
        XTestFakeButtonEvent(x, 1, True, 0);
        if (g.holdMs > 100) {
            run.holding = true;
            run.releaseAt = now + std::chrono::milliseconds(g.holdMs);
        } else {
            XTestFakeButtonEvent(x, 1, False, static_cast<unsigned long>(g.holdMs));
        }
    } else {
        gtk_widget_grab_focus(bar);
        const KeyCode k = XKeysymToKeycode(x, g.key);
        XTestFakeKeyEvent(x, k, True, 0);
        XTestFakeKeyEvent(x, k, False, static_cast<unsigned long>(g.holdMs));
    }
    XFlush(x);
    ++run.next;
}

TEST(GtkScrollBars, ArrowsTroughAndKeysGiveTheWindowsCodes) {
    ASSERT_TRUE(UiInit(false)) << "no display: run under xvfb-run";
    HWND owner = CreateWindowA("page", nullptr, 0, 0, 640, 480, nullptr, nullptr);
    SetWindowTextA(owner, "scroll bar owner");
    ShowWindow(owner, SW_SHOW);
    UiRunFor(0.2);
    UiSetDialogScript(Person, nullptr);
    EXPECT_EQ(DialogBoxParamA(nullptr, IDD_IMAGE_CTRL, owner, ScrollDialog, 0), IDOK) << run.failure;
    UiSetDialogScript(nullptr, nullptr);
    EXPECT_TRUE(run.shot);
    for (size_t i = 0; i < kCount; ++i) {
        std::vector<int> heard = run.heard[i];
        const std::vector<int>& expected = kGestures[i].expected;
        // A held arrow repeats a number of times that depends on timing: at least as listed.
        if (kGestures[i].holdMs > 100 && heard.size() > expected.size() && heard.size() < expected.size() + 20)
            heard.erase(heard.begin(), heard.begin() + static_cast<long>(heard.size() - expected.size()));
        EXPECT_EQ(heard, expected) << kGestures[i].what << ": " << run.heard[i].size() << " codes";
    }
    DestroyWindow(owner);
}

}  // namespace
