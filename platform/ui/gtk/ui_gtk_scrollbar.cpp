// A scroll bar on GTK, as a Windows scroll bar behaves: a GtkScrollbar that reports what the
// person does with the SB_* codes and never moves by itself (the dialog answers with
// SetScrollPos), the keys of a focused Windows scroll bar, and an arrow at each end that steps
// it by a line while the button is held (SB_LINELEFT/SB_LINERIGHT, repeated) and ends the
// gesture with SB_ENDSCROLL on release. GTK 3 can draw steppers on a GtkScrollbar through CSS,
// but a click on them moves nothing and reports nothing, so the arrows are buttons of our own
// beside the bar. GTK thread only.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/ui_backend.h"

// ui_gtk.cpp: true while code sets the control's value (its signals are then ignored).
bool UiGtkSetByCode(gpointer id);

namespace {

void Deliver(gpointer id, UiControlEvent::Kind kind, uint16_t code = 0, int position = 0) {
    UiControlEvent event;
    event.windowId = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(id));
    event.kind = kind;
    event.code = code;
    event.position = position;
    UiDeliverControlEvent(event);  // dropped when the scroll bar is gone or disabled
}

uint16_t ScrollCodeOf(GtkScrollType type) {
    switch (type) {
    case GTK_SCROLL_STEP_BACKWARD: case GTK_SCROLL_STEP_LEFT: case GTK_SCROLL_STEP_UP: return SB_LINELEFT;
    case GTK_SCROLL_STEP_FORWARD: case GTK_SCROLL_STEP_RIGHT: case GTK_SCROLL_STEP_DOWN: return SB_LINERIGHT;
    case GTK_SCROLL_PAGE_BACKWARD: case GTK_SCROLL_PAGE_LEFT: case GTK_SCROLL_PAGE_UP: return SB_PAGELEFT;
    case GTK_SCROLL_PAGE_FORWARD: case GTK_SCROLL_PAGE_RIGHT: case GTK_SCROLL_PAGE_DOWN: return SB_PAGERIGHT;
    case GTK_SCROLL_START: return SB_LEFT;
    case GTK_SCROLL_END: return SB_RIGHT;
    default: return SB_THUMBTRACK;  // GTK_SCROLL_JUMP: the thumb dragged (or warped) to value
    }
}

// The bar does not move by itself (the parent answers with SetScrollPos), so GTK's own move
// is refused. GTK does not clamp value: the core does.
gboolean OnChangeValue(GtkRange*, GtkScrollType type, gdouble value, gpointer id) {
    if (UiGtkSetByCode(id)) return TRUE;
    const double bounded = std::isfinite(value) ? std::clamp(value, -1e9, 1e9) : 0.0;
    Deliver(id, UiControlEvent::Kind::Scrolled, ScrollCodeOf(type), static_cast<int>(std::lround(bounded)));
    return TRUE;
}

gboolean OnScrollRelease(GtkWidget*, GdkEventButton*, gpointer id) {
    Deliver(id, UiControlEvent::Kind::ScrollEnded);
    return FALSE;  // GTK ends its own drag too
}

// The scroll code a key gives a focused Windows scroll bar; -1 for other keys. GTK scroll
// bars have no key bindings of their own.
int ScrollCodeOfKey(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Left: case GDK_KEY_KP_Left: case GDK_KEY_Up: case GDK_KEY_KP_Up: return SB_LINELEFT;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: case GDK_KEY_Down: case GDK_KEY_KP_Down: return SB_LINERIGHT;
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: return SB_PAGELEFT;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: return SB_PAGERIGHT;
    case GDK_KEY_Home: case GDK_KEY_KP_Home: return SB_LEFT;
    case GDK_KEY_End: case GDK_KEY_KP_End: return SB_RIGHT;
    default: return -1;
    }
}

// A key held on a focused scroll bar scrolls it (repeats included); letting go ends the
// scroll, as the release of a stepper ends a click.
gboolean OnScrollKey(GtkWidget*, GdkEventKey* event, gpointer id) {
    const int code = ScrollCodeOfKey(event->keyval);
    if (code < 0 || UiGtkSetByCode(id)) return FALSE;
    if (event->type == GDK_KEY_PRESS) Deliver(id, UiControlEvent::Kind::Scrolled, static_cast<uint16_t>(code));
    else Deliver(id, UiControlEvent::Kind::ScrollEnded);
    return TRUE;
}

// Windows repeats a held arrow after about the keyboard delay, then every 50 ms.
constexpr guint kFirstRepeatMs = 350;
constexpr guint kRepeatMs = 50;

struct Arrow {
    uint64_t windowId = 0;
    uint16_t code = SB_LINELEFT;
    guint timer = 0;
};

void Deliver(const Arrow* arrow, UiControlEvent::Kind kind) {
    Deliver(reinterpret_cast<gpointer>(static_cast<uintptr_t>(arrow->windowId)), kind, arrow->code);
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

// The scroll bar of window windowId: a box holding the GtkScrollbar (*bar) between a left and
// a right arrow button.
GtkWidget* UiGtkScrollBarNew(uint64_t windowId, GtkWidget** bar) {
    AddArrowStyle();
    const gpointer id = reinterpret_cast<gpointer>(static_cast<uintptr_t>(windowId));
    GtkAdjustment* range = gtk_adjustment_new(0, 0, 100, 1, 10, 0);
    *bar = gtk_scrollbar_new(GTK_ORIENTATION_HORIZONTAL, range);
    gtk_widget_set_can_focus(*bar, TRUE);  // arrow keys scroll it, as on Windows
    g_signal_connect(*bar, "change-value", G_CALLBACK(OnChangeValue), id);
    g_signal_connect(*bar, "button-release-event", G_CALLBACK(OnScrollRelease), id);
    g_signal_connect(*bar, "key-press-event", G_CALLBACK(OnScrollKey), id);
    g_signal_connect(*bar, "key-release-event", G_CALLBACK(OnScrollKey), id);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(*bar, TRUE);
    gtk_widget_set_valign(*bar, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(box), ArrowButton("\u25C2", windowId, SB_LINELEFT), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), *bar, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), ArrowButton("\u25B8", windowId, SB_LINERIGHT), FALSE, FALSE, 0);
    return box;
}

// Tests: what the person did to the bar, given to GTK as GTK reports it.
void UiGtkScrollBarAct(GtkWidget* bar, uint64_t windowId, const UiControlEvent& action) {
    const gpointer id = reinterpret_cast<gpointer>(static_cast<uintptr_t>(windowId));
    if (action.kind == UiControlEvent::Kind::ScrollEnded) {
        OnScrollRelease(bar, nullptr, id);
        return;
    }
    GtkScrollType type = GTK_SCROLL_JUMP;
    switch (action.code) {
    case SB_LINELEFT: type = GTK_SCROLL_STEP_BACKWARD; break;
    case SB_LINERIGHT: type = GTK_SCROLL_STEP_FORWARD; break;
    case SB_PAGELEFT: type = GTK_SCROLL_PAGE_BACKWARD; break;
    case SB_PAGERIGHT: type = GTK_SCROLL_PAGE_FORWARD; break;
    case SB_LEFT: type = GTK_SCROLL_START; break;
    case SB_RIGHT: type = GTK_SCROLL_END; break;
    default: break;
    }
    gboolean handled = FALSE;
    g_signal_emit_by_name(bar, "change-value", type, static_cast<gdouble>(action.position), &handled);
}
