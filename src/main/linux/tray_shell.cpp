#include "main/linux/tray_shell.h"

#include <atomic>
#include <string>

#include "common/app_identity.h"
#include "main/tray_menu.h"
#include "platform/linux/tray/status_notifier.h"

namespace cn::host::gtk {
namespace {

// A hidden start waits this long for a tray before it shows the window: at
// login the panel may come up after us, but a window nobody can reach is
// worse than a window shown. Without a session bus it shows at once.
constexpr guint kTrayWaitSeconds = 20;

// The icon pictures as StatusNotifierItem wants them: ARGB, big-endian.
std::vector<platform::tray::Pixmap> pixmaps(const std::vector<std::string>& pngs) {
    std::vector<platform::tray::Pixmap> out;
    for (const auto& png : pngs) {
        GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
        GdkPixbuf* decoded = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
        g_object_unref(in);
        if (!decoded) continue;
        GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
        g_object_unref(decoded);
        platform::tray::Pixmap p;
        p.width = gdk_pixbuf_get_width(rgba);
        p.height = gdk_pixbuf_get_height(rgba);
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        const guchar* pixels = gdk_pixbuf_get_pixels(rgba);
        p.argb.reserve(static_cast<std::size_t>(p.width * p.height * 4));
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const guchar* px = pixels + y * stride + x * 4;
                p.argb += static_cast<char>(px[3]);
                p.argb += static_cast<char>(px[0]);
                p.argb += static_cast<char>(px[1]);
                p.argb += static_cast<char>(px[2]);
            }
        g_object_unref(rgba);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

struct TrayShell::Impl {
    GtkWindow* window = nullptr;
    ShellBuilder* builder = nullptr;
    std::unique_ptr<platform::tray::StatusNotifierItem> item;
    std::atomic<bool> shown{false};
    bool hidden_at_start = false;
    bool hidden_by_us = false;
    guint wait_source = 0;
    gulong delete_handler = 0;

    ~Impl() {
        if (wait_source) g_source_remove(wait_source);
        item.reset();
    }

    bool keeps_in_tray() const { return shown && builder->close_to_tray && builder->close_to_tray(); }

    void show_window() {
        if (!window) return;
        hidden_by_us = false;
        gtk_widget_show(GTK_WIDGET(window));
        gtk_window_deiconify(window);
        gtk_window_present(window);
    }

    void act(TrayAction action) {
        switch (action) {
        case TrayAction::show:
            show_window();
            break;
        case TrayAction::connect:
            if (builder->events) builder->events->emit(kTrayConnectEvent, nullptr);
            break;
        case TrayAction::disconnect:
            if (builder->events) builder->events->emit(kTrayDisconnectEvent, nullptr);
            break;
        case TrayAction::quit:
            // The close path: the destroy handler switches the proxy off and stops the core.
            if (window) gtk_widget_destroy(GTK_WIDGET(window));
            break;
        }
    }

    void tray_changed(bool now) {
        shown = now;
        if (now && wait_source) {
            g_source_remove(wait_source);
            wait_source = 0;
        }
        if (builder->events) builder->events->emit(kTrayStatusEvent, Json{{"available", now}});
        // The icon was the way back to a hidden window.
        if (!now && hidden_by_us) show_window();
    }

    // No tray can come: a hidden start shows the window at once.
    void no_tray() {
        if (wait_source) {
            g_source_remove(wait_source);
            wait_source = 0;
        }
        if (hidden_by_us) show_window();
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->keeps_in_tray()) return FALSE;
        self->hidden_by_us = true;
        gtk_widget_hide(GTK_WIDGET(self->window));
        return TRUE;
    }

    static gboolean on_no_tray(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->wait_source = 0;
        if (!self->shown) self->show_window();
        return G_SOURCE_REMOVE;
    }

    static void on_destroyed(GtkWidget*, gpointer data) { static_cast<Impl*>(data)->window = nullptr; }
};

TrayShell::TrayShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayShell::~TrayShell() = default;
bool TrayShell::hidden_at_start() const { return impl_->hidden_at_start; }

std::unique_ptr<TrayShell> start_tray(GtkWindow* window, ShellBuilder& builder, const HostContext& context) {
    auto impl = std::make_unique<TrayShell::Impl>();
    auto* self = impl.get();
    self->window = window;
    self->builder = &builder;

    platform::tray::ItemConfig config;
    config.id = app::kIdentifier;
    config.title = app::kProductName;
    config.icon_name = app::kIdentifier;
    config.pixmaps = pixmaps(context.icon_pngs);
    for (const auto& entry : kTrayMenu) config.menu.push_back({std::string(entry.label)});
    platform::tray::ItemCallbacks callbacks;
    callbacks.activate = [self] { self->act(TrayAction::show); };
    callbacks.menu = [self](std::size_t index) { self->act(kTrayMenu[index].action); };
    callbacks.shown = [self](bool now) { self->tray_changed(now); };
    callbacks.unavailable = [self] { self->no_tray(); };
    self->item = std::make_unique<platform::tray::StatusNotifierItem>(std::move(config), std::move(callbacks));

    g_signal_connect(window, "delete-event", G_CALLBACK(TrayShell::Impl::on_delete), self);
    g_signal_connect(window, "destroy", G_CALLBACK(TrayShell::Impl::on_destroyed), self);
    if (builder.start_hidden && builder.close_to_tray && builder.close_to_tray()) {
        self->hidden_at_start = true;
        self->hidden_by_us = true;
        self->wait_source = g_timeout_add_seconds(kTrayWaitSeconds, TrayShell::Impl::on_no_tray, self);
    }
    builder.dispatcher.add_own(kTrayStatusCommand, {}, [self](const Json&, Reply reply) {
        reply(Json{{"available", self->shown.load()}});
    });
    return std::make_unique<TrayShell>(std::move(impl));
}

}  // namespace cn::host::gtk
