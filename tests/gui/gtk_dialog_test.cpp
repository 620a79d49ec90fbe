// Dialogs 221 and 228 from the compiled-in resources on GTK under Xvfb: a modal window over
// its owner, a close box only with WS_SYSMENU, the hidden Cancel button not drawn, Escape and
// Return as Windows' dialog manager gives them, arrow keys on a scroll bar, and a screenshot
// (left in the build folder) that shows the dialog's controls.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/ui/gtk/ui_gtk.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_dialog.h"
#include "resources/resource_ids.h"

namespace {

struct Seen {
    std::vector<std::string> heard;
    int turns = 0;
    std::chrono::steady_clock::time_point opened;
    bool modal = false, transient = false, deletable = true;
    bool shot = false;
    int inked = 0;          // screenshot pixels that differ from the dialog's background
    int cancelInked = -1;   // ... inside the hidden Cancel button
    std::string checksDone;
} seen;

HWND owner = nullptr;
int templateId = 0;

std::string Entry(const char* what, WPARAM wParam) {
    return std::string(what) + " " + std::to_string(LOWORD(wParam)) + " " + std::to_string(HIWORD(wParam));
}

INT_PTR TrivialDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        if (HWND bar = GetDlgItem(dialog, IDC_BRIGHTNESS_BAR)) {
            SetScrollRange(bar, SB_CTL, 0, 100, false);
            SetScrollPos(bar, SB_CTL, 50, false);
        }
        return 1;
    }
    if (message == WM_HSCROLL) seen.heard.push_back(Entry("scroll", wParam));
    if (message == WM_COMMAND) seen.heard.push_back(Entry("command", wParam));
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

// A key as the X server would deliver it to widget's window.
void Key(GtkWidget* widget, guint keyval, bool press) {
    GdkEvent* event = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

int Inked(GdkPixbuf* p, int x0, int y0, int x1, int y1, const guchar* background) {
    int n = 0;
    const int channels = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
    for (int y = std::max(0, y0); y < std::min(y1, gdk_pixbuf_get_height(p)); ++y)
        for (int x = std::max(0, x0); x < std::min(x1, gdk_pixbuf_get_width(p)); ++x) {
            const guchar* q = gdk_pixbuf_get_pixels(p) + y * stride + x * channels;
            n += q[0] != background[0] || q[1] != background[1] || q[2] != background[2];
        }
    return n;
}

// Acts once the dialog has been on the screen a moment: looks, keys, then ends it.
void Person(HWND dialog, void*) {
    if (seen.turns++ == 0) seen.opened = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - seen.opened < std::chrono::milliseconds(300) || !seen.checksDone.empty()) return;
    char caption[64];
    GetWindowTextA(dialog, caption, sizeof caption);
    GtkWidget* window = ToplevelTitled(caption);
    if (!window) {
        seen.checksDone = "no window";
        EndDialog(dialog, -2);
        return;
    }
    seen.modal = gtk_window_get_modal(GTK_WINDOW(window));
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(window));
    char ownerTitle[64];
    GetWindowTextA(owner, ownerTitle, sizeof ownerTitle);
    seen.transient = parent && g_strcmp0(gtk_window_get_title(parent), ownerTitle) == 0;
    seen.deletable = gtk_window_get_deletable(GTK_WINDOW(window));

    const std::string path = "dialog_" + std::to_string(templateId) + ".png";
    seen.shot = UiSaveScreenshot(dialog, path.c_str());
    if (GdkPixbuf* p = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) {
        const guchar* corner = gdk_pixbuf_get_pixels(p) + 2 * gdk_pixbuf_get_rowstride(p) + 2 * gdk_pixbuf_get_n_channels(p);
        guchar background[3] = {corner[0], corner[1], corner[2]};
        seen.inked = Inked(p, 0, 0, gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p), background);
        if (HWND cancel = GetDlgItem(dialog, IDCANCEL); cancel && !IsWindowVisible(cancel)) {
            RECT r{};
            GetWindowRect(cancel, &r);
            RECT d{};
            GetWindowRect(dialog, &d);
            seen.cancelInked = Inked(p, r.left - d.left, r.top - d.top, r.right - d.left, r.bottom - d.top, background);
        }
        g_object_unref(p);
    }
    if (GtkWidget* bar = FirstScrollbar(window)) {
        Key(bar, GDK_KEY_Right, true);
        Key(bar, GDK_KEY_Right, false);
    }
    Key(window, GDK_KEY_Return, true);
    Key(window, GDK_KEY_Escape, true);
    seen.checksDone = "done";
    EndDialog(dialog, IDOK);
}

struct GtkDialogs : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(UiInit(UiGtkBackend())) << "no display: run under xvfb-run"; }
};

TEST_F(GtkDialogs, ImageAndMotionDialogsShowTheirControlsAndTakeKeysAsOnWindows) {
    owner = CreateWindowA("page", nullptr, 0, 0, 640, 480, nullptr, nullptr);
    SetWindowTextA(owner, "dialog owner");
    ShowWindow(owner, SW_SHOW);
    UiRunFor(0.2);
    struct Case {
        int id;
        bool deletable;
        std::vector<std::string> heard;
    } cases[] = {
        // No close box; the scroll bar steps on an arrow key; Return presses OK (the default
        // button), Escape gives IDCANCEL although the Cancel button is hidden.
        {IDD_IMAGE_CTRL, false, {"scroll 1 0", "scroll 8 0", "command 1 0", "command 2 0"}},
        {IDD_MOTION_DET_SET, true, {"command 1 0", "command 2 0"}},
    };
    UiSetDialogScript(Person, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        seen = {};
        templateId = c.id;
        EXPECT_EQ(DialogBoxParamA(nullptr, c.id, owner, TrivialDialog, 0), IDOK);
        EXPECT_EQ(seen.checksDone, "done");
        EXPECT_TRUE(seen.modal);
        EXPECT_TRUE(seen.transient);
        EXPECT_EQ(seen.deletable, c.deletable);
        EXPECT_TRUE(seen.shot);
        EXPECT_GT(seen.inked, 500);  // labels, bars, buttons
        if (c.id == IDD_IMAGE_CTRL) {
            EXPECT_EQ(seen.cancelInked, 0);  // the hidden Cancel button is not drawn
        }
        EXPECT_EQ(seen.heard, c.heard);
    }
    UiSetDialogScript(nullptr, nullptr);
    DestroyWindow(owner);
}

bool boxWasShown = false;

// Ends the message box the way the control's Stop would, from a post served by its loop.
LRESULT BoxOwnerProc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_APP) {
        boxWasShown = ToplevelTitled("Recording") != nullptr;
        EXPECT_EQ(UiEndDialogsOf(window, IDCANCEL), 1);
    }
    return 0;
}

TEST_F(GtkDialogs, MessageBoxIsAModalDialogThatThePlatformCanEnd) {
    HWND page = CreateWindowA("page", nullptr, 0, 0, 320, 240, BoxOwnerProc, nullptr);
    HWND child = CreateWindowA("Static", page, 0, 0, 320, 240, nullptr, nullptr);
    ShowWindow(page, SW_SHOW);
    UiRunFor(0.2);
    PostMessageA(page, WM_APP, 0, 0);
    EXPECT_EQ(MessageBoxA(child, "The disk is full.", "Recording", MB_OKCANCEL | MB_ICONWARNING), IDCANCEL);
    EXPECT_TRUE(boxWasShown);
    EXPECT_EQ(UiRunningDialogs(), 0);
    UiRunFor(0.1);
    EXPECT_EQ(ToplevelTitled("Recording"), nullptr);
    DestroyWindow(page);
}

}  // namespace
