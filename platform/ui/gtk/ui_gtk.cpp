// The GTK 3 back-end. Every window of the tree is a widget placed in its top-level window (a
// GtkFixed for a dialog, a GtkLayout for a window the person resizes): a top-level is a
// GtkWindow, a typed control its GTK widget (GtkButton, GtkLabel, GtkEntry, GtkCheckButton,
// GtkRadioButton, a read-only GtkTextView, a GtkScrollbar between arrow buttons, in
// ui_gtk_scrollbar.cpp), any other window a GtkDrawingArea that shows the window's published
// picture and takes its mouse (ui_gtk_mouse.cpp). Control signals become typed events for
// UiDeliverControlEvent; while code sets a value the signals are ignored, since on Windows
// values set by code send nothing.
//
// Paints may come from any thread. A painter draws into the window's surface and publishes
// it (SurfacePresent): that copies the pixels under the surface lock and calls our sink,
// which only sets an atomic flag and, the first time, queues an idle callback. The idle runs
// on the GTK thread, copies the published picture into the widget's own buffer and queues a
// draw. So the painter never waits for the GTK thread, the widget always shows a whole
// picture, and a backlog of frames collapses into one idle.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/ui/gtk/ui_gtk.h"
#include "platform/ui/ui_backend.h"
#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_menu.h"

// ui_gtk_message_box.cpp: the message dialog behind MessageBoxA.
void* UiGtkMessageBoxOpen(GtkWindow* parent, const char* text, const char* caption, UINT type, DialogRun* run);
void UiGtkMessageBoxClose(void* box);
// ui_gtk_scrollbar.cpp: a scroll bar (*bar) between its arrow buttons, and the person's
// action on it for tests.
GtkWidget* UiGtkScrollBarNew(uint64_t windowId, GtkWidget** bar);
void UiGtkScrollBarAct(GtkWidget* bar, uint64_t windowId, const UiControlEvent& action);
// ui_gtk_mouse.cpp: a drawing area's mouse as the window's mouse messages.
void UiGtkConnectMouse(GtkWidget* area, gpointer id);
// ui_gtk_screen.cpp: whether a window manager makes windows full screen or maximised.
bool UiGtkWindowManagerHas(GdkScreen* screen, bool fullScreen);

namespace {

struct GtkView {
    uint64_t windowId = 0;
    GtkWidget* widget = nullptr;
    GtkWidget* fixed = nullptr;  // top-level windows: where the children are placed (a GtkFixed
                                 // for dialogs; a GtkLayout, which asks no size of its own, for
                                 // the resizable windows)
    bool resizePending = false;  // top-level windows: a new size waits for its idle
    int allocatedWidth = 0, allocatedHeight = 0;
    GtkWidget* inner = nullptr;  // multi-line edit: the text view inside the scrolled window;
                                 // scroll bar: the GtkScrollbar between its arrow buttons
    GtkWidget* partner = nullptr;  // radio button: a hidden member of its group, active when it is not
    int settingByCode = 0;        // nonzero while code sets the value: signals are ignored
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

bool SetByCode(gpointer id) {
    GtkView* view = ViewOf(WindowOf(id));
    return !view || view->settingByCode > 0;
}

}  // namespace

bool UiGtkSetByCode(gpointer id) { return SetByCode(id); }

namespace {

void Deliver(gpointer id, UiControlEvent::Kind kind, uint16_t code = 0, int position = 0, std::string text = {}) {
    UiControlEvent event;
    event.windowId = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(id));
    event.kind = kind;
    event.code = code;
    event.position = position;
    event.text = std::move(text);
    UiDeliverControlEvent(event);
}

void OnClicked(GtkButton*, gpointer id) {
    if (!SetByCode(id)) Deliver(id, UiControlEvent::Kind::Clicked);
}

void OnEntryChanged(GtkEditable* entry, gpointer id) {
    if (!SetByCode(id)) Deliver(id, UiControlEvent::Kind::TextEdited, 0, 0, gtk_entry_get_text(GTK_ENTRY(entry)));
}

// Escape and Return in a running dialog, as Windows' dialog manager gives them: Escape is the
// Cancel command; Return presses a focused push button (GTK does that itself) or else the
// dialog's default push button.
gboolean OnDialogKey(GtkWidget* top, GdkEventKey* event, gpointer id) {
    Window* window = WindowOf(id);
    if (window && !window->dialogRun && event->keyval == GDK_KEY_F11 && window->className != "#32770") {
        UiSetFullScreen(window, !window->fullScreen);
        return TRUE;
    }
    if (!window || !window->dialogRun) return FALSE;
    if (event->keyval == GDK_KEY_Escape) {
        UiCancelDialog(window);
        return TRUE;
    }
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
    if (focus && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus)) return FALSE;
    UiDialogReturnKey(window);
    return TRUE;
}

// Children of a top-level window sit in its GtkFixed (dialogs) or GtkLayout (other windows).
void PutChild(GtkWidget* container, GtkWidget* child, int x, int y) {
    if (GTK_IS_LAYOUT(container)) gtk_layout_put(GTK_LAYOUT(container), child, x, y);
    else gtk_fixed_put(GTK_FIXED(container), child, x, y);
}

void MoveChild(GtkWidget* container, GtkWidget* child, int x, int y) {
    if (GTK_IS_LAYOUT(container)) gtk_layout_move(GTK_LAYOUT(container), child, x, y);
    else gtk_fixed_move(GTK_FIXED(container), child, x, y);
}

// The new size is told from an idle: the container answers WM_SIZE by moving windows, which
// must not happen inside GTK's size allocation.
gboolean ResizeIdle(gpointer id) {
    Window* w = WindowOf(id);
    GtkView* view = ViewOf(w);
    if (!view) return G_SOURCE_REMOVE;
    view->resizePending = false;
    UiTopLevelResized(w, view->allocatedWidth, view->allocatedHeight);
    return G_SOURCE_REMOVE;
}

void OnLayoutAllocated(GtkWidget*, GdkRectangle* allocation, gpointer id) {
    GtkView* view = ViewOf(WindowOf(id));
    if (!view) return;
    view->allocatedWidth = allocation->width;
    view->allocatedHeight = allocation->height;
    if (!view->resizePending) {
        view->resizePending = true;
        g_idle_add(ResizeIdle, id);
    }
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer id) {
    Window* w = WindowOf(id);
    if (!w) return FALSE;
    w->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->fullScreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

gboolean DrainIdle(gpointer) {
    UiDrainPosted();
    return G_SOURCE_REMOVE;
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
            if (w->className == "#32770") {
                // Dialogs keep the size of their template.
                gtk_window_set_resizable(GTK_WINDOW(view->widget), FALSE);
                view->fixed = gtk_fixed_new();
                gtk_widget_set_size_request(view->fixed, view->width, view->height);
            } else {
                // Other windows are resized, maximised and made full screen by the person; the
                // container lays its windows out again on WM_SIZE.
                view->fixed = gtk_layout_new(nullptr, nullptr);
                gtk_widget_set_size_request(view->fixed, std::min(view->width, 160), std::min(view->height, 120));
                gtk_window_set_default_size(GTK_WINDOW(view->widget), view->width, view->height);
                g_signal_connect(view->fixed, "size-allocate", G_CALLBACK(OnLayoutAllocated), IdOf(w));
                g_signal_connect(view->widget, "window-state-event", G_CALLBACK(OnWindowState), IdOf(w));
            }
            gtk_container_add(GTK_CONTAINER(view->widget), view->fixed);
            g_signal_connect(view->widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer id) -> gboolean {
                                 Window* window = WindowOf(id);
                                 if (window && window->dialogRun) UiCancelDialog(window);
                                 else if (theBackend) theBackend->Quit();
                                 return TRUE;  // the container destroys its windows itself
                             }), IdOf(w));
            g_signal_connect(view->widget, "key-press-event", G_CALLBACK(OnDialogKey), IdOf(w));
            return;
        }
        if (w->kind != UiControlKind::None) {
            CreateControlWidget(w, view);
        } else {
            view->widget = gtk_drawing_area_new();
            g_signal_connect(view->widget, "draw", G_CALLBACK(OnDraw), IdOf(w));
            UiGtkConnectMouse(view->widget, IdOf(w));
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
            PutChild(top->fixed, view->widget, r.left, r.top);
            if (gtk_widget_get_visible(top->widget)) gtk_widget_show_all(view->widget);
        }
    }

    void CreateControlWidget(Window* w, GtkView* view) {
        const char* text = w->text.c_str();
        switch (w->kind) {
        case UiControlKind::PushButton: view->widget = gtk_button_new_with_label(text); break;
        case UiControlKind::CheckBox: view->widget = gtk_check_button_new_with_label(text); break;
        case UiControlKind::RadioButton:
            // Each radio has a group of its own with a hidden partner, so that it can be off;
            // the core keeps the Windows groups (WS_GROUP) exclusive.
            view->widget = gtk_radio_button_new_with_label(nullptr, text);
            view->partner = gtk_radio_button_new_from_widget(GTK_RADIO_BUTTON(view->widget));
            g_object_ref_sink(view->partner);
            break;
        case UiControlKind::Static:
            view->widget = gtk_label_new(text);
            gtk_label_set_xalign(GTK_LABEL(view->widget), 0.0f);
            gtk_label_set_yalign(GTK_LABEL(view->widget), 0.0f);
            gtk_label_set_line_wrap(GTK_LABEL(view->widget), TRUE);
            break;
        case UiControlKind::Edit:
            view->widget = gtk_entry_new();
            gtk_entry_set_width_chars(GTK_ENTRY(view->widget), 1);  // dialog boxes size it, however narrow
            if (w->style & ES_PASSWORD) gtk_entry_set_visibility(GTK_ENTRY(view->widget), FALSE);  // a password shows as dots
            g_signal_connect(view->widget, "changed", G_CALLBACK(OnEntryChanged), IdOf(w));
            break;
        case UiControlKind::EditMultiLineReadOnly:
            view->widget = gtk_scrolled_window_new(nullptr, nullptr);
            view->inner = gtk_text_view_new();
            gtk_text_view_set_editable(GTK_TEXT_VIEW(view->inner), FALSE);
            gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view->inner), GTK_WRAP_WORD_CHAR);
            gtk_container_add(GTK_CONTAINER(view->widget), view->inner);
            break;
        default: {
            // A trough click pages, as on Windows, instead of jumping to the click.
            g_object_set(gtk_settings_get_default(), "gtk-primary-button-warps-slider", FALSE, nullptr);
            view->widget = UiGtkScrollBarNew(w->id, &view->inner);
            break;
        }
        }
        if (w->kind == UiControlKind::PushButton || w->kind == UiControlKind::CheckBox ||
            w->kind == UiControlKind::RadioButton)
            g_signal_connect(view->widget, "clicked", G_CALLBACK(OnClicked), IdOf(w));
        ControlChanged(w);
    }

    void ControlChanged(Window* w) override {
        GtkView* view = ViewOf(w);
        if (!view) return;
        if (!w->parent) {
            gtk_window_set_title(GTK_WINDOW(view->widget), w->text.c_str());
            return;
        }
        ++view->settingByCode;
        gtk_widget_set_sensitive(view->widget, w->enabled);
        switch (w->kind) {
        case UiControlKind::PushButton: gtk_button_set_label(GTK_BUTTON(view->widget), w->text.c_str()); break;
        case UiControlKind::CheckBox:
            gtk_button_set_label(GTK_BUTTON(view->widget), w->text.c_str());
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(view->widget), w->checked);
            break;
        case UiControlKind::RadioButton:
            gtk_button_set_label(GTK_BUTTON(view->widget), w->text.c_str());
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w->checked ? view->widget : view->partner), TRUE);
            break;
        case UiControlKind::Static: gtk_label_set_text(GTK_LABEL(view->widget), w->text.c_str()); break;
        case UiControlKind::Edit:
            if (w->text != gtk_entry_get_text(GTK_ENTRY(view->widget)))
                gtk_entry_set_text(GTK_ENTRY(view->widget), w->text.c_str());
            break;
        case UiControlKind::EditMultiLineReadOnly:
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view->inner)), w->text.c_str(), -1);
            break;
        case UiControlKind::HScrollBar: {
            GtkAdjustment* range = gtk_range_get_adjustment(GTK_RANGE(view->inner));
            gtk_adjustment_configure(range, w->scrollPos, w->scrollMin, w->scrollMax, 1, 10, 0);
            break;
        }
        default: break;
        }
        --view->settingByCode;
    }

    void UserAction(Window* w, const UiControlEvent& action) override {
        GtkView* view = ViewOf(w);
        if (!view) return;
        switch (action.kind) {
        case UiControlEvent::Kind::Clicked: gtk_button_clicked(GTK_BUTTON(view->widget)); break;
        case UiControlEvent::Kind::TextEdited: gtk_entry_set_text(GTK_ENTRY(view->widget), action.text.c_str()); break;
        case UiControlEvent::Kind::Scrolled:
        case UiControlEvent::Kind::ScrollEnded: UiGtkScrollBarAct(view->inner, w->id, action); break;
        }
    }

    void PostsPending() override { g_idle_add(DrainIdle, nullptr); }

    void WindowDestroying(Window* w) override {
        GtkView* view = ViewOf(w);
        if (!view) return;
        if (view->partner) {
            gtk_widget_destroy(view->partner);
            g_object_unref(view->partner);
        }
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
        if (w->parent && w->kind != UiControlKind::None) {
            // One control: a hidden one stays hidden when its window is shown.
            if (GtkView* control = ViewOf(w)) {
                gtk_widget_set_no_show_all(control->widget, !show);
                gtk_widget_set_visible(control->widget, show);
            }
            return;
        }
        GtkView* view = ViewOf(TopLevel(w));
        if (!view) return;
        if (show && w->dialogRun) {
            // A modal dialog stays over its owner, which takes no input meanwhile.
            if (GtkView* owner = ViewOf(w->owner))
                gtk_window_set_transient_for(GTK_WINDOW(view->widget), GTK_WINDOW(owner->widget));
            gtk_window_set_modal(GTK_WINDOW(view->widget), TRUE);
            gtk_window_set_type_hint(GTK_WINDOW(view->widget), GDK_WINDOW_TYPE_HINT_DIALOG);
            // Without a system menu a dialog has no close box: Escape is the way out.
            gtk_window_set_deletable(GTK_WINDOW(view->widget), (w->style & WS_SYSMENU) != 0);
        }
        if (show) gtk_widget_show_all(view->widget);
        else gtk_widget_hide(view->widget);
    }

    void RepaintPosted(Window* w) override {
        GtkView* view = ViewOf(w);
        if (view && !view->repaintPending.exchange(true)) g_idle_add(RepaintIdle, IdOf(w));
    }

    void WindowMoved(Window* w) override {
        GtkView* view = ViewOf(w);
        if (!view) return;
        const int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
        if (!w->parent) {
            if (GTK_IS_LAYOUT(view->fixed)) gtk_window_resize(GTK_WINDOW(view->widget), std::max(width, 1), std::max(height, 1));
            else gtk_widget_set_size_request(view->fixed, width, height);
            return;
        }
        if (w->kind == UiControlKind::None) {
            // The drawing area shows the window's picture, now of the new size.
            std::lock_guard lock(w->surface->lock);
            view->shown = w->surface->presented;
            view->width = w->surface->width;
            view->height = w->surface->height;
        }
        gtk_widget_set_size_request(view->widget, width, height);
        RECT r{};
        GetWindowRect(w, &r);
        if (GtkView* top = ViewOf(TopLevel(w)); top && top->fixed) MoveChild(top->fixed, view->widget, r.left, r.top);
    }

    bool SetFullScreen(Window* w, bool on) override {
        GtkView* view = ViewOf(w);
        if (!view) return false;
        GtkWindow* window = GTK_WINDOW(view->widget);
        if (!UiGtkWindowManagerHas(gtk_window_get_screen(window), true)) return SizeWithoutWindowManager(w, view, on || w->maximized);
        if (on) gtk_window_fullscreen(window);
        else gtk_window_unfullscreen(window);
        return true;
    }

    bool SetMaximized(Window* w, bool on) override {
        GtkView* view = ViewOf(w);
        if (!view) return false;
        GtkWindow* window = GTK_WINDOW(view->widget);
        if (!UiGtkWindowManagerHas(gtk_window_get_screen(window), false))
            return w->fullScreen || SizeWithoutWindowManager(w, view, on);
        if (on) gtk_window_maximize(window);
        else gtk_window_unmaximize(window);
        return true;
    }

    // No window manager to ask: the window covers its monitor, or gets its size from before.
    // The new size comes back through the layout's allocation like any other.
    static bool SizeWithoutWindowManager(Window* w, GtkView* view, bool cover) {
        GtkWindow* window = GTK_WINDOW(view->widget);
        GdkWindow* gdkWindow = gtk_widget_get_window(view->widget);
        if (!gdkWindow) return false;
        if (cover) {
            GdkRectangle screen{};
            gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(gdkWindow), gdkWindow), &screen);
            gtk_window_move(window, screen.x, screen.y);
            gtk_window_resize(window, std::max(screen.width, 1), std::max(screen.height, 1));
        } else {
            const RECT& r = w->restoreRect;
            gtk_window_resize(window, std::max(r.right - r.left, 1), std::max(r.bottom - r.top, 1));
        }
        return true;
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
        UiDrainPosted();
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

    bool ModalTurn(Window*) override {
        // Wakes the loop now and then, so that the dialog script runs without input.
        struct Wake {
            bool fired = false;
        } wake;
        guint source = g_timeout_add(20, +[](gpointer data) -> gboolean {
            static_cast<Wake*>(data)->fired = true;
            return G_SOURCE_REMOVE;
        }, &wake);
        g_main_context_iteration(nullptr, TRUE);
        if (!wake.fired) g_source_remove(source);
        return !quit;
    }

    void DialogsEnded() override { g_main_context_wakeup(nullptr); }

    void* MessageBoxOpen(Window* owner, const char* text, const char* caption, UINT type, DialogRun* run) override {
        GtkView* top = ViewOf(owner);
        return UiGtkMessageBoxOpen(top ? GTK_WINDOW(top->widget) : nullptr, text, caption, type, run);
    }

    void MessageBoxClose(void* box) override { UiGtkMessageBoxClose(box); }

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
