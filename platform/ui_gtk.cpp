// The GTK 3 back-end. Every window of the tree is a widget inside its top-level's GtkFixed:
// a top-level is a GtkWindow, a button a GtkButton, any other window a GtkDrawingArea that
// shows the window's published picture.
//
// Paints may come from any thread. A painter draws into the window's surface and publishes
// it (SurfacePresent): that copies the pixels under the surface lock and calls our sink,
// which only sets an atomic flag and, the first time, queues an idle callback. The idle runs
// on the GTK thread, copies the published picture into the widget's own buffer and queues a
// draw. So the painter never waits for the GTK thread, the widget always shows a whole
// picture, and a backlog of frames collapses into one idle.
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/ui_backend.h"
#include "platform/ui_menu.h"

namespace {

struct GtkView {
    uint64_t windowId = 0;
    GtkWidget* widget = nullptr;
    GtkWidget* fixed = nullptr;  // top-level windows: where the children are placed
    std::vector<uint32_t> shown;  // GTK thread only
    int width = 0, height = 0;
    std::atomic<bool> presentPending{false};
    std::atomic<bool> repaintPending{false};
};

gpointer IdOf(const Window* w) { return reinterpret_cast<gpointer>(static_cast<uintptr_t>(w->id)); }
Window* WindowOf(gpointer id) { return UiFindWindow(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(id))); }
GtkView* ViewOf(Window* w) { return w ? static_cast<GtkView*>(w->backendData) : nullptr; }

Window* TopLevel(Window* w) {
    while (w && w->parent) w = w->parent;
    return w;
}

gboolean PresentIdle(gpointer id) {
    Window* w = WindowOf(id);
    GtkView* view = ViewOf(w);
    if (!view) return G_SOURCE_REMOVE;
    view->presentPending = false;  // before the copy: a newer picture queues a new idle
    {
        std::lock_guard lock(w->surface->lock);
        view->shown = w->surface->presented;
        view->width = w->surface->width;
        view->height = w->surface->height;
    }
    gtk_widget_queue_draw(view->widget);
    return G_SOURCE_REMOVE;
}

// Called by SurfacePresent under the surface lock, on the painting thread.
void PresentSink(void* context) {
    auto* view = static_cast<GtkView*>(context);
    if (!view->presentPending.exchange(true))
        g_idle_add(PresentIdle, reinterpret_cast<gpointer>(static_cast<uintptr_t>(view->windowId)));
}

gboolean RepaintIdle(gpointer id) {
    Window* w = WindowOf(id);
    GtkView* view = ViewOf(w);
    if (!view) return G_SOURCE_REMOVE;
    view->repaintPending = false;
    UpdateWindow(w);
    return G_SOURCE_REMOVE;
}

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer id) {
    GtkView* view = ViewOf(WindowOf(id));
    if (!view || view->shown.empty()) return FALSE;
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(view->shown.data()), CAIRO_FORMAT_RGB24, view->width, view->height,
        view->width * 4);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_surface_destroy(image);
    return TRUE;
}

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

gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer id) {
    Window* w = WindowOf(id);
    if (!w) return FALSE;
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;  // double clicks
    const bool press = event->type == GDK_BUTTON_PRESS;
    UINT message = 0;
    if (event->button == 1) message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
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

void OnClicked(GtkButton*, gpointer id) {
    Window* w = WindowOf(id);
    if (w && w->parent) SendMessageA(w->parent, WM_COMMAND, w->commandId, reinterpret_cast<LPARAM>(w));
}

struct LoopTimer {
    GMainLoop* loop;
    bool fired;
};

gboolean QuitLoopTimer(gpointer data) {
    auto* t = static_cast<LoopTimer*>(data);
    t->fired = true;
    g_main_loop_quit(t->loop);
    return G_SOURCE_REMOVE;
}

struct GtkBackend;
GtkBackend* theBackend = nullptr;

struct PopupRun {
    GMainLoop* loop = nullptr;
    uint32_t command = 0;
};

void OnMenuActivate(GtkMenuItem* item, gpointer data) {
    auto* run = static_cast<PopupRun*>(data);
    run->command = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "kv2-command"));
}

gboolean QuitPopupLoop(gpointer data) {
    g_main_loop_quit(static_cast<PopupRun*>(data)->loop);
    return G_SOURCE_REMOVE;
}

// The item's activate arrives after the menu's deactivate: quit from an idle after both.
void OnMenuDeactivate(GtkMenuShell*, gpointer data) { g_idle_add(QuitPopupLoop, data); }

GtkWidget* BuildMenu(const Menu& menu, PopupRun* run) {
    GtkWidget* shell = gtk_menu_new();
    for (const MenuItem& item : menu.items) {
        GtkWidget* entry = nullptr;
        if (item.separator) {
            entry = gtk_separator_menu_item_new();
        } else if (item.popup) {
            entry = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), BuildMenu(*item.popup, run));
        } else {
            entry = gtk_check_menu_item_new_with_label(item.text.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), (item.state & MF_CHECKED) != 0);
            g_object_set_data(G_OBJECT(entry), "kv2-command", GUINT_TO_POINTER(item.id));
            g_signal_connect(entry, "activate", G_CALLBACK(OnMenuActivate), run);
        }
        gtk_widget_set_sensitive(entry, (item.state & (MF_GRAYED | MF_DISABLED)) == 0);
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), entry);
    }
    return shell;
}

struct GtkBackend final : UiBackend {
    std::atomic<bool> quit{false};
    std::vector<GMainLoop*> loops;  // running UiRunFor loops, GTK thread only

    bool IsScreen() const override { return true; }

    void WindowCreated(Window* w) override {
        auto* view = new GtkView;
        view->windowId = w->id;
        view->width = w->rect.right - w->rect.left;
        view->height = w->rect.bottom - w->rect.top;
        w->backendData = view;
        if (!w->parent) {
            view->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_title(GTK_WINDOW(view->widget), w->text.empty() ? "vistrel" : w->text.c_str());
            gtk_window_set_resizable(GTK_WINDOW(view->widget), FALSE);
            view->fixed = gtk_fixed_new();
            gtk_widget_set_size_request(view->fixed, view->width, view->height);
            gtk_container_add(GTK_CONTAINER(view->widget), view->fixed);
            g_signal_connect(view->widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                                 if (theBackend) theBackend->Quit();
                                 return TRUE;  // the container destroys its windows itself
                             }), nullptr);
            return;
        }
        if (w->className == "Button") {
            view->widget = gtk_button_new_with_label(w->text.c_str());
            g_signal_connect(view->widget, "clicked", G_CALLBACK(OnClicked), IdOf(w));
        } else {
            view->widget = gtk_drawing_area_new();
            gtk_widget_add_events(view->widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
            g_signal_connect(view->widget, "draw", G_CALLBACK(OnDraw), IdOf(w));
            g_signal_connect(view->widget, "button-press-event", G_CALLBACK(OnButton), IdOf(w));
            g_signal_connect(view->widget, "button-release-event", G_CALLBACK(OnButton), IdOf(w));
            g_signal_connect(view->widget, "motion-notify-event", G_CALLBACK(OnMotion), IdOf(w));
            {
                std::lock_guard lock(w->surface->lock);
                view->shown = w->surface->presented;
                w->surface->sink = PresentSink;
                w->surface->sinkContext = view;
            }
        }
        gtk_widget_set_size_request(view->widget, view->width, view->height);
        RECT r{};
        GetWindowRect(w, &r);
        if (GtkView* top = ViewOf(TopLevel(w)); top && top->fixed) {
            gtk_fixed_put(GTK_FIXED(top->fixed), view->widget, r.left, r.top);
            if (gtk_widget_get_visible(top->widget)) gtk_widget_show(view->widget);
        }
    }

    void WindowDestroying(Window* w) override {
        GtkView* view = ViewOf(w);
        if (!view) return;
        {
            // After this no painter can reach the view through the sink.
            std::lock_guard lock(w->surface->lock);
            w->surface->sink = nullptr;
            w->surface->sinkContext = nullptr;
        }
        if (view->widget) gtk_widget_destroy(view->widget);
        w->backendData = nullptr;
        delete view;  // idles still queued find no window by its id
    }

    void Show(Window* w, bool show) override {
        GtkView* view = ViewOf(TopLevel(w));
        if (!view) return;
        if (show) gtk_widget_show_all(view->widget);
        else gtk_widget_hide(view->widget);
    }

    void TextChanged(Window* w) override {
        GtkView* view = ViewOf(w);
        if (!view) return;
        if (!w->parent) gtk_window_set_title(GTK_WINDOW(view->widget), w->text.c_str());
        else if (w->className == "Button") gtk_button_set_label(GTK_BUTTON(view->widget), w->text.c_str());
    }

    void RepaintPosted(Window* w) override {
        GtkView* view = ViewOf(w);
        if (view && !view->repaintPending.exchange(true)) g_idle_add(RepaintIdle, IdOf(w));
    }

    POINT Origin(Window* top) override {
        GtkView* view = ViewOf(top);
        gint x = 0, y = 0;
        if (view && gtk_widget_get_window(view->widget)) gdk_window_get_origin(gtk_widget_get_window(view->widget), &x, &y);
        return {x, y};
    }

    uint32_t TrackPopup(Menu* menu, int x, int y, Window* owner) override {
        GtkView* top = ViewOf(TopLevel(owner));
        GdkWindow* gdkWindow = top ? gtk_widget_get_window(top->widget) : nullptr;
        if (!gdkWindow || !gtk_widget_get_visible(top->widget)) return 0;
        PopupRun run;
        run.loop = g_main_loop_new(nullptr, FALSE);
        GtkWidget* shell = BuildMenu(*menu, &run);
        gtk_menu_attach_to_widget(GTK_MENU(shell), top->widget, nullptr);
        g_signal_connect(shell, "deactivate", G_CALLBACK(OnMenuDeactivate), &run);
        gtk_widget_show_all(shell);
        POINT origin = Origin(TopLevel(owner));
        GdkRectangle at{x - origin.x, y - origin.y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(shell), gdkWindow, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
        if (gtk_widget_get_visible(shell)) g_main_loop_run(run.loop);
        g_main_loop_unref(run.loop);
        gtk_widget_destroy(shell);
        // The menu's own idles may still be queued with &run: let them run now.
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        return run.command;
    }

    bool RunFor(double seconds) override {
        if (quit) return false;
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        LoopTimer timer{loop, false};
        guint source = 0;
        if (seconds >= 0) source = g_timeout_add(static_cast<guint>(seconds * 1000), QuitLoopTimer, &timer);
        loops.push_back(loop);
        g_main_loop_run(loop);
        loops.pop_back();
        if (source && !timer.fired) g_source_remove(source);
        g_main_loop_unref(loop);
        return !quit;
    }

    void Quit() override {
        quit = true;
        g_idle_add(+[](gpointer) -> gboolean {
            if (theBackend)
                for (GMainLoop* l : theBackend->loops) g_main_loop_quit(l);
            return G_SOURCE_REMOVE;
        }, nullptr);
    }

    bool SaveScreenshot(Window* w, const char* path) override {
        Window* top = TopLevel(w);
        GtkView* view = ViewOf(top);
        GdkWindow* gdkWindow = view ? gtk_widget_get_window(view->widget) : nullptr;
        if (!gdkWindow || !gtk_widget_get_visible(view->widget)) {
            // Not on the screen: compose the windows' own pictures.
            std::vector<uint32_t> pixels;
            int width = 0, height = 0;
            UiCompose(w, &pixels, &width, &height);
            return UiWritePng(pixels, width, height, path);
        }
        // The screen is read back, so let pending draws reach it first.
        bool wasQuit = quit.exchange(false);
        RunFor(0.3);
        quit = wasQuit;
        RECT r{};
        GetWindowRect(w, &r);
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdkWindow, r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (!pixbuf) return false;
        GError* error = nullptr;
        gboolean ok = gdk_pixbuf_save(pixbuf, path, "png", &error, nullptr);
        if (error) g_error_free(error);
        g_object_unref(pixbuf);
        return ok;
    }
};

}  // namespace

UiBackend* UiGtkBackend() {
    static GtkBackend* backend = [] () -> GtkBackend* {
        if (!gtk_init_check(nullptr, nullptr)) return nullptr;
        theBackend = new GtkBackend;  // lives for the process, like GTK itself
        return theBackend;
    }();
    return backend;
}
