#include "window_commands.h"

namespace cn::host::gtk {
namespace {

long scale(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }

GdkRectangle frame(GtkWindow* w) {
    GdkRectangle r{0, 0, 0, 0};
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_frame_extents(g, &r);
    return r;
}

bool has_state(GtkWindow* w, GdkWindowState flag) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    return g && (gdk_window_get_state(g) & flag);
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer user_data) {
    auto& press = static_cast<GtkWindowCalls*>(user_data)->press;
    press = {true, event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
    return FALSE;
}

}  // namespace

PixelSize GtkWindowCalls::inner_size() {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return {width * scale(window), height * scale(window)};
}

PixelSize GtkWindowCalls::outer_size() {
    auto r = frame(window);
    return {r.width * scale(window), r.height * scale(window)};
}

PixelPoint GtkWindowCalls::inner_position() {
    int x = 0, y = 0;
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_get_origin(g, &x, &y);
    return {x * scale(window), y * scale(window)};
}

PixelPoint GtkWindowCalls::outer_position() {
    auto r = frame(window);
    return {r.x * scale(window), r.y * scale(window)};
}

PixelPoint GtkWindowCalls::cursor_position() {
    int x = 0, y = 0;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    return {x * scale(window), y * scale(window)};
}

double GtkWindowCalls::scale_factor() { return static_cast<double>(scale(window)); }

std::string GtkWindowCalls::title() {
    const char* title = gtk_window_get_title(window);
    return title ? title : "";
}

bool GtkWindowCalls::dark_theme() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

bool GtkWindowCalls::flag(WindowFlag flag) {
    switch (flag) {
        case WindowFlag::always_on_top: return has_state(window, GDK_WINDOW_STATE_ABOVE);
        case WindowFlag::closable: return gtk_window_get_deletable(window);
        case WindowFlag::decorated: return gtk_window_get_decorated(window);
        case WindowFlag::enabled: return gtk_widget_get_sensitive(GTK_WIDGET(window));
        case WindowFlag::focused: return gtk_window_is_active(window);
        case WindowFlag::fullscreen: return has_state(window, GDK_WINDOW_STATE_FULLSCREEN);
        case WindowFlag::maximizable: return gtk_window_get_resizable(window);
        case WindowFlag::maximized: return gtk_window_is_maximized(window);
        case WindowFlag::minimizable: return true;
        case WindowFlag::minimized: return has_state(window, GDK_WINDOW_STATE_ICONIFIED);
        case WindowFlag::resizable: return gtk_window_get_resizable(window);
        case WindowFlag::visible: return gtk_widget_get_visible(GTK_WIDGET(window));
    }
    return false;
}

Result<std::monostate> GtkWindowCalls::start_dragging() {
    if (!press.seen) return Error{"no pointer press to start dragging from"};
    gtk_window_begin_move_drag(window, static_cast<gint>(press.button), press.x_root, press.y_root, press.time);
    return std::monostate{};
}

void GtkWindowCalls::set_maximized(bool maximized) {
    if (maximized)
        gtk_window_maximize(window);
    else
        gtk_window_unmaximize(window);
}

void track_presses(GtkWidget* view, GtkWindowCalls* calls) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), calls);
}

}  // namespace cn::host::gtk
