#include "window_commands.h"

#include <string>

namespace cn::host::gtk {
namespace {

using Query = Json (*)(GtkWindow*);

Json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }
Json point_json(int x, int y) { return {{"x", x}, {"y", y}}; }
int scale(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }

GdkRectangle frame(GtkWindow* w) {
    GdkRectangle r{0, 0, 0, 0};
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_frame_extents(g, &r);
    return r;
}

bool has_state(GtkWindow* w, GdkWindowState flag) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    return g && (gdk_window_get_state(g) & flag);
}

// Sizes and positions are physical pixels, as the page's window API expects.
Json inner_size(GtkWindow* w) {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return size_json(width * scale(w), height * scale(w));
}
Json outer_size(GtkWindow* w) {
    auto r = frame(w);
    return size_json(r.width * scale(w), r.height * scale(w));
}
Json inner_position(GtkWindow* w) {
    int x = 0, y = 0;
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_origin(g, &x, &y);
    return point_json(x * scale(w), y * scale(w));
}
Json outer_position(GtkWindow* w) {
    auto r = frame(w);
    return point_json(r.x * scale(w), r.y * scale(w));
}
Json cursor_position(GtkWindow* w) {
    int x = 0, y = 0;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    return point_json(x * scale(w), y * scale(w));
}
Json theme(GtkWindow*) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
}

struct NamedQuery {
    const char* name;
    Query query;
};

const NamedQuery kQueries[] = {
    {"window.inner_size", inner_size},
    {"window.outer_size", outer_size},
    {"window.inner_position", inner_position},
    {"window.outer_position", outer_position},
    {"window.scale_factor", [](GtkWindow* w) -> Json { return scale(w); }},
    {"window.title", [](GtkWindow* w) -> Json { return gtk_window_get_title(w) ? gtk_window_get_title(w) : ""; }},
    {"window.cursor_position", cursor_position},
    {"window.theme", theme},
    {"window.get_all_windows", [](GtkWindow*) -> Json { return Json::array({"main"}); }},
    {"window.is_always_on_top", [](GtkWindow* w) -> Json { return has_state(w, GDK_WINDOW_STATE_ABOVE); }},
    {"window.is_closable", [](GtkWindow* w) -> Json { return bool(gtk_window_get_deletable(w)); }},
    {"window.is_decorated", [](GtkWindow* w) -> Json { return bool(gtk_window_get_decorated(w)); }},
    {"window.is_enabled", [](GtkWindow* w) -> Json { return bool(gtk_widget_get_sensitive(GTK_WIDGET(w))); }},
    {"window.is_focused", [](GtkWindow* w) -> Json { return bool(gtk_window_is_active(w)); }},
    {"window.is_fullscreen", [](GtkWindow* w) -> Json { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); }},
    {"window.is_maximizable", [](GtkWindow* w) -> Json { return bool(gtk_window_get_resizable(w)); }},
    {"window.is_maximized", [](GtkWindow* w) -> Json { return bool(gtk_window_is_maximized(w)); }},
    {"window.is_minimizable", [](GtkWindow*) -> Json { return true; }},
    {"window.is_minimized", [](GtkWindow* w) -> Json { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); }},
    {"window.is_resizable", [](GtkWindow* w) -> Json { return bool(gtk_window_get_resizable(w)); }},
    {"window.is_visible", [](GtkWindow* w) -> Json { return bool(gtk_widget_get_visible(GTK_WIDGET(w))); }},
};

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer user_data) {
    auto& press = static_cast<WindowTarget*>(user_data)->press;
    press = {true, event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
    return FALSE;
}

}  // namespace

void add_window_commands(Dispatcher& dispatcher, WindowTarget* target) {
    for (const auto& q : kQueries) {
        dispatcher.add_shell(q.name, {}, [target, query = q.query](const Json&, Reply reply) {
            reply(query(target->window));
        });
    }
    dispatcher.add_shell("window.start_dragging", {}, [target](const Json&, Reply reply) {
        const LastPress& p = target->press;
        if (!p.seen) return reply(Error{"no pointer press to start dragging from"});
        gtk_window_begin_move_drag(target->window, static_cast<gint>(p.button), p.x_root, p.y_root, p.time);
        reply(Json(nullptr));
    });
    dispatcher.add_shell("window.toggle_maximize", {}, [target](const Json&, Reply reply) {
        if (gtk_window_is_maximized(target->window))
            gtk_window_unmaximize(target->window);
        else
            gtk_window_maximize(target->window);
        reply(Json(nullptr));
    });
}

void track_presses(GtkWidget* view, WindowTarget* target) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), target);
}

}  // namespace cn::host::gtk
