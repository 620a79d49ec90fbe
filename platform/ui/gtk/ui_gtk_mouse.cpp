// Mouse input of the GTK back-end: button and motion events of a window's drawing area become
// the Windows mouse messages, double clicks told the way Windows tells them. GTK thread only.
#include <gtk/gtk.h>

#include <cmath>

#include "platform/ui/ui_backend.h"

namespace {

Window* WindowOf(gpointer id) { return UiFindWindow(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(id))); }

WPARAM KeysOf(guint state) {
    WPARAM keys = 0;
    if (state & GDK_BUTTON1_MASK) keys |= MK_LBUTTON;
    if (state & GDK_BUTTON3_MASK) keys |= MK_RBUTTON;
    if (state & GDK_BUTTON2_MASK) keys |= MK_MBUTTON;
    if (state & GDK_SHIFT_MASK) keys |= MK_SHIFT;
    if (state & GDK_CONTROL_MASK) keys |= MK_CONTROL;
    return keys;
}

WPARAM ButtonKey(guint button) { return button == 1 ? MK_LBUTTON : button == 3 ? MK_RBUTTON : button == 2 ? MK_MBUTTON : 0; }

// The last left press, to tell a double click the way Windows does: a second press soon
// after and near the first, on the same window, is WM_LBUTTONDBLCLK instead of
// WM_LBUTTONDOWN (GTK's own GDK_2BUTTON_PRESS comes after that second press, too late).
struct LastPress {
    uint64_t windowId = 0;
    guint32 time = 0;
    double x = 0, y = 0;
} lastPress;

bool IsDoubleClick(gpointer id, const GdkEventButton* event) {
    gint doubleTime = 400, doubleDistance = 5;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &doubleTime, "gtk-double-click-distance",
                 &doubleDistance, nullptr);
    const uint64_t windowId = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(id));
    const bool twice = lastPress.windowId == windowId && event->time - lastPress.time <= static_cast<guint32>(doubleTime) &&
                       std::fabs(event->x - lastPress.x) <= doubleDistance && std::fabs(event->y - lastPress.y) <= doubleDistance;
    // A third press starts again, as on Windows.
    lastPress = twice ? LastPress{} : LastPress{windowId, event->time, event->x, event->y};
    return twice;
}

gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer id) {
    Window* w = WindowOf(id);
    if (!w) return FALSE;
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;  // GTK's double clicks
    const bool press = event->type == GDK_BUTTON_PRESS;
    UINT message = 0;
    if (event->button == 1) message = press ? (IsDoubleClick(id, event) ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
    else if (event->button == 3) message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    else return TRUE;
    // The event's state is from before it: add a pressed button, remove a released one.
    WPARAM keys = KeysOf(event->state);
    keys = press ? keys | ButtonKey(event->button) : keys & ~ButtonKey(event->button);
    UiInjectMouse(w, message, keys, static_cast<int>(std::floor(event->x)), static_cast<int>(std::floor(event->y)));
    return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer id) {
    Window* w = WindowOf(id);
    if (!w) return FALSE;
    UiInjectMouse(w, WM_MOUSEMOVE, KeysOf(event->state), static_cast<int>(std::floor(event->x)),
                  static_cast<int>(std::floor(event->y)));
    return TRUE;
}

}  // namespace

// Connects the mouse of window id's drawing area to its messages.
void UiGtkConnectMouse(GtkWidget* area, gpointer id) {
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    g_signal_connect(area, "button-press-event", G_CALLBACK(OnButton), id);
    g_signal_connect(area, "button-release-event", G_CALLBACK(OnButton), id);
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(OnMotion), id);
}
