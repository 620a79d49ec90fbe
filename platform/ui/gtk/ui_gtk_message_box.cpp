// The GTK message dialog behind MessageBoxA: Windows' box types and icons, and its answer
// handed to the waiting loop through the DialogRun. GTK thread only.
#include <gtk/gtk.h>

#include "platform/ui/ui_backend.h"

namespace {

struct MessageBoxRun {
    DialogRun* run;
    UINT type;
};

void OnMessageBoxResponse(GtkDialog*, gint response, gpointer data) {
    auto* box = static_cast<MessageBoxRun*>(data);
    if (box->run->ended) return;
    INT_PTR result = IDCANCEL;
    switch (response) {
    case GTK_RESPONSE_OK: result = IDOK; break;
    case GTK_RESPONSE_YES: result = IDYES; break;
    case GTK_RESPONSE_NO: result = IDNO; break;
    case GTK_RESPONSE_CANCEL: result = IDCANCEL; break;
    default:  // Escape or the close box: what Windows gives for the box's buttons
        switch (box->type & MB_TYPEMASK) {
        case MB_OK: result = IDOK; break;
        case MB_YESNO: result = IDNO; break;
        default: result = IDCANCEL; break;
        }
    }
    box->run->result = result;
    box->run->ended = true;
}

}  // namespace

// A modal message dialog over parent (may be null); its response ends run. Null when GTK
// cannot make it.
void* UiGtkMessageBoxOpen(GtkWindow* parent, const char* text, const char* caption, UINT type, DialogRun* run) {
    GtkMessageType icon = GTK_MESSAGE_OTHER;
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: icon = GTK_MESSAGE_ERROR; break;
    case MB_ICONQUESTION: icon = GTK_MESSAGE_QUESTION; break;
    case MB_ICONWARNING: icon = GTK_MESSAGE_WARNING; break;
    case MB_ICONINFORMATION: icon = GTK_MESSAGE_INFO; break;
    default: break;
    }
    GtkButtonsType buttons = GTK_BUTTONS_OK;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = GTK_BUTTONS_OK_CANCEL; break;
    case MB_YESNO: buttons = GTK_BUTTONS_YES_NO; break;
    case MB_YESNOCANCEL: buttons = GTK_BUTTONS_NONE; break;
    default: break;
    }
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, icon,
                                            buttons, "%s", text);
    if (!box) return nullptr;
    if ((type & MB_TYPEMASK) == MB_YESNOCANCEL)
        gtk_dialog_add_buttons(GTK_DIALOG(box), "_Yes", GTK_RESPONSE_YES, "_No", GTK_RESPONSE_NO, "_Cancel",
                               GTK_RESPONSE_CANCEL, nullptr);
    gtk_window_set_title(GTK_WINDOW(box), caption);
    auto* data = new MessageBoxRun{run, type};
    g_object_set_data_full(G_OBJECT(box), "kv2-run", data, +[](gpointer p) { delete static_cast<MessageBoxRun*>(p); });
    g_signal_connect(box, "response", G_CALLBACK(OnMessageBoxResponse), data);
    gtk_widget_show_all(box);
    return box;
}

// Takes the box down; a response it still sends is ignored.
void UiGtkMessageBoxClose(void* box) {
    auto* widget = static_cast<GtkWidget*>(box);
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(OnMessageBoxResponse),
                                         g_object_get_data(G_OBJECT(widget), "kv2-run"));
    gtk_widget_destroy(widget);
}
