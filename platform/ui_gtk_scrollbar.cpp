// The arrow buttons of a scroll bar on GTK. A Windows scroll bar has an arrow at each end that
// steps it by a line while the button is held (SB_LINELEFT/SB_LINERIGHT, repeated) and ends
// the gesture with SB_ENDSCROLL on release. GTK 3 can draw steppers on a GtkScrollbar through
// CSS, but a click on them moves nothing and reports nothing, so the arrows are buttons of
// our own beside the bar. GTK thread only.
#include <gtk/gtk.h>

#include "platform/ui_backend.h"

namespace {

// Windows repeats a held arrow after about the keyboard delay, then every 50 ms.
constexpr guint kFirstRepeatMs = 350;
constexpr guint kRepeatMs = 50;

struct Arrow {
    uint64_t windowId = 0;
    uint16_t code = SB_LINELEFT;
    guint timer = 0;
};

void Deliver(const Arrow* arrow, UiControlEvent::Kind kind) {
    UiControlEvent event;
    event.windowId = arrow->windowId;
    event.kind = kind;
    event.code = arrow->code;
    UiDeliverControlEvent(event);  // dropped when the scroll bar is gone or disabled
}

void StopRepeat(Arrow* arrow) {
    if (arrow->timer) g_source_remove(arrow->timer);
    arrow->timer = 0;
}

gboolean Repeat(gpointer data) {
    auto* arrow = static_cast<Arrow*>(data);
    if (!UiFindWindow(arrow->windowId)) {
        arrow->timer = 0;
        return G_SOURCE_REMOVE;
    }
    Deliver(arrow, UiControlEvent::Kind::Scrolled);
    arrow->timer = g_timeout_add(kRepeatMs, Repeat, arrow);  // a fixed rate from here on
    return G_SOURCE_REMOVE;
}

gboolean OnPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* arrow = static_cast<Arrow*>(data);
    if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
    StopRepeat(arrow);
    Deliver(arrow, UiControlEvent::Kind::Scrolled);
    arrow->timer = g_timeout_add(kFirstRepeatMs, Repeat, arrow);
    return FALSE;  // the button shows itself pressed
}

gboolean OnRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* arrow = static_cast<Arrow*>(data);
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    StopRepeat(arrow);
    Deliver(arrow, UiControlEvent::Kind::ScrollEnded);
    return FALSE;
}

void OnDestroy(GtkWidget*, gpointer data) {
    auto* arrow = static_cast<Arrow*>(data);
    StopRepeat(arrow);
    delete arrow;
}

GtkWidget* ArrowButton(const char* glyph, uint64_t windowId, uint16_t code) {
    GtkWidget* button = gtk_button_new_with_label(glyph);
    gtk_widget_set_focus_on_click(button, FALSE);  // the keyboard stays with the bar
    gtk_widget_set_can_focus(button, FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "kv2-arrow");
    auto* arrow = new Arrow{windowId, code, 0};
    g_signal_connect(button, "button-press-event", G_CALLBACK(OnPress), arrow);
    g_signal_connect(button, "button-release-event", G_CALLBACK(OnRelease), arrow);
    g_signal_connect(button, "destroy", G_CALLBACK(OnDestroy), arrow);
    return button;
}

// Arrow buttons as narrow as the bar is high, without the padding of a push button.
void AddArrowStyle() {
    static bool added = false;
    if (added) return;
    added = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "button.kv2-arrow { padding: 0 1px; min-width: 14px; min-height: 0; "
                                    "border-radius: 0; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

// A box holding bar between a left and a right arrow button of the scroll bar window windowId.
GtkWidget* UiGtkScrollBarWithArrows(GtkWidget* bar, uint64_t windowId) {
    AddArrowStyle();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(bar, TRUE);
    gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(box), ArrowButton("\u25C2", windowId, SB_LINELEFT), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), bar, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), ArrowButton("\u25B8", windowId, SB_LINERIGHT), FALSE, FALSE, 0);
    return box;
}
