// The dialogs from the resources on GTK under Xvfb, at GTK's default font: every label and
// every radio button's text is laid out on one line (a label too narrow for its text wraps
// onto a second line and crowds the control under it).
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/ui/gtk/ui_gtk.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_dialog.h"
#include "resources/resource_ids.h"

namespace {

struct Seen {
    int turns = 0;
    int labels = 0;
    std::vector<std::string> wrapped;
    bool done = false;
} seen;

void Labels(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget)) {
        const char* text = gtk_label_get_text(GTK_LABEL(widget));
        if (text && *text && std::string(text).find('\n') == std::string::npos) {
            ++seen.labels;
            if (pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(widget))) != 1) seen.wrapped.push_back(text);
        }
    }
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l; l = l->next) Labels(GTK_WIDGET(l->data));
    g_list_free(children);
}

// Looks once the dialog has been laid out, then ends it.
void Look(HWND dialog, void*) {
    if (seen.done || seen.turns++ < 5) return;
    char caption[64];
    GetWindowTextA(dialog, caption, sizeof caption);
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), caption) == 0)
            Labels(GTK_WIDGET(l->data));
    g_list_free(all);
    seen.done = true;
    EndDialog(dialog, IDOK);
}

INT_PTR Quiet(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? 1 : 0; }

TEST(GtkDialogLabels, EveryLabelFitsOnOneLine) {
    ASSERT_TRUE(UiInit(UiGtkBackend())) << "no display: run under xvfb-run";
    HWND owner = CreateWindowA("page", nullptr, 0, 0, 640, 480, nullptr, nullptr);
    ShowWindow(owner, SW_SHOW);
    UiRunFor(0.2);
    UiSetDialogScript(Look, nullptr);
    for (int id : {IDD_AVI_CTRL, IDD_IMAGE_CTRL, IDD_MOTION_DET_SET}) {
        SCOPED_TRACE(id);
        seen = {};
        EXPECT_EQ(DialogBoxParamA(nullptr, id, owner, Quiet, 0), IDOK);
        EXPECT_TRUE(seen.done);
        EXPECT_GT(seen.labels, 0);
        EXPECT_EQ(seen.wrapped, std::vector<std::string>{});
    }
    UiSetDialogScript(nullptr, nullptr);
    DestroyWindow(owner);
}

}  // namespace
