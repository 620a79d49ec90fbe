// What the window manager does for the GTK back-end. Apart from ui_gtk.cpp because Xlib's
// names (its Window type among them) clash with the platform's own.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

// True when a window manager will make windows full screen (or maximise them) when asked;
// false on a bare X server (Xvfb without one), where the back-end sizes the window itself.
bool UiGtkWindowManagerHas(GdkScreen* screen, bool fullScreen) {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_SCREEN(screen))
        return gdk_x11_screen_supports_net_wm_hint(
            screen, gdk_atom_intern_static_string(fullScreen ? "_NET_WM_STATE_FULLSCREEN" : "_NET_WM_STATE_MAXIMIZED_VERT"));
#endif
    return screen != nullptr;  // other window systems do it themselves
}
