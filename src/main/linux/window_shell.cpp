// The window shell on GTK3 + WebKitGTK: one window, one web view showing the
// packed UI on the app:// origin, the command bridge, and the event loop.
#include "main/window_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "bundle/content_server.h"
#include "common/app_identity.h"
#include "main/app_commands.h"
#include "main/bridge_wire.h"
#include "main/host_folders.h"
#include "main/linux/app_scheme.h"
#include "main/linux/automation.h"
#include "main/linux/navigation_policy.h"
#include "main/linux/present_requests.h"
#include "main/linux/script_bridge.h"
#include "main/linux/tray_shell.h"
#include "main/linux/ui_thread.h"
#include "main/linux/window_commands.h"
#include "main/page_scripts.h"
#include "platform/platform.h"

namespace cn::host {

// Defined per executable (see cn_add_host_executable): the shipped host
// keeps the page's console to itself and enforces the navigation policy;
// test hosts may let their page report on standard error, add test
// commands, and one leaves the policy off to show the bridge's own check.
extern const bool kPageConsoleToStdio;
extern const bool kNavigationPolicy;
void add_test_hooks(ShellBuilder& builder);

namespace {

struct Shell {
    ShellBuilder* builder;
    const HostContext* context;
    std::unique_ptr<bundle::ContentServer> server;
    gtk::GtkWindowCalls window;
    gtk::BridgeTarget bridge{};
    WebKitWebView* view = nullptr;
    GtkWindow* main_window = nullptr;
};

std::string webkit_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

// The web view's storage (it holds the access token) is for this user only.
void make_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
}

// Local storage lives in fixed folders so it survives restarts.
WebKitWebContext* make_web_context() {
    auto base = webview_data_folder();
    make_private_folder(base);
    auto data = (base / "data").string();
    auto cache = (base / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

WebKitUserContentManager* make_content_manager(Shell& shell) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    std::string origin_glob = std::string(policy::kAppOrigin) + "/*";
    const char* allow[] = {origin_glob.c_str(), nullptr};
    auto add = [&](const char* source, WebKitUserContentInjectedFrames frames, const char* const* allowed,
                   const char* world) {
        WebKitUserScript* script =
            world ? webkit_user_script_new_for_world(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                     allowed, nullptr)
                  : webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    };
    // Every frame gets the channel and the page API, so that a call from any
    // of them reaches the host with its true origin and is refused there.
    // The same script sets up the channel in its world and the page API in
    // the page's.
    add(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr, kChannelWorld);
    add(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr, nullptr);
    for (const auto& source : shell.builder->page_scripts)
        add(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, allow, nullptr);
    gtk::install_script_bridge(manager, &shell.bridge);
    return manager;
}

void set_icons(GtkWindow* window, const std::vector<std::string>& pngs) {
    GList* icons = nullptr;
    for (const auto& png : pngs) {
        GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(in, nullptr, nullptr)) icons = g_list_append(icons, pixbuf);
        g_object_unref(in);
    }
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
}

void on_realize(GtkWidget* widget, gpointer user_data) {
    const auto& config = *static_cast<const WindowConfig*>(user_data);
    if (config.maximizable) return;
    // No maximize button; moving, minimising and closing stay.
    gdk_window_set_functions(gtk_widget_get_window(widget),
                             static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
}

void on_destroy(GtkWidget*, gpointer user_data) {
    auto* shell = static_cast<Shell*>(user_data);
    // From here on answers and events have no page to go to.
    gtk::set_ui_open(false);
    shell->main_window = nullptr;
    if (shell->builder->events) shell->builder->events->detach();
    if (shell->builder->on_window_destroyed) shell->builder->on_window_destroyed();
    gtk_main_quit();
}

// Log-out, shut-down, kill and Ctrl+C end the program as a close does, so
// the proxy is switched off on the way out.
gboolean on_quit_signal(gpointer user_data) {
    auto* shell = static_cast<Shell*>(user_data);
    if (shell->main_window) gtk_widget_destroy(GTK_WIDGET(shell->main_window));
    shell->main_window = nullptr;
    return G_SOURCE_CONTINUE;
}

void close_on_quit_signals(Shell& shell) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_quit_signal, &shell);
}

// Events go to the top frame of app content only, on the window's thread.
void deliver_events(Shell& shell) {
    if (!shell.builder->events) return;
    WebKitWebView* view = shell.view;
    shell.builder->events->attach([view](const std::string& name, const Json& payload) {
        std::string source = delivery_script(event_message(name, payload));
        gtk::post_to_ui([view, source = std::move(source)] {
            const char* uri = webkit_web_view_get_uri(view);
            if (!policy::is_app_origin(uri ? uri : "")) return;
            webkit_web_view_evaluate_javascript(view, source.c_str(), static_cast<gssize>(source.size()),
                                                kChannelWorld, nullptr, nullptr, nullptr, nullptr);
        });
    });
}

// Next to the instance lock: whoever holds the lock owns the socket.
std::filesystem::path present_socket_path() { return platform::data_folder() / "instance.sock"; }

GtkWindow* make_window(const WindowConfig& config, const HostContext& context) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    std::string title(config.title);
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(window, config.inner_width, config.inner_height);
    gtk_window_set_resizable(window, config.resizable);
    if (!config.resizable) {
        // Without the hints a dialog in the page grows the window.
        GdkGeometry hints{};
        hints.min_width = hints.max_width = config.inner_width;
        hints.min_height = hints.max_height = config.inner_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_set_decorated(window, config.decorated);
    if (config.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_icons(window, context.icon_pngs);
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), const_cast<WindowConfig*>(&config));
    return window;
}

}  // namespace

Result<std::monostate> run_window_shell(ShellBuilder& builder, const HostContext& context) {
    g_set_prgname("corvanenet");
    g_set_application_name(app::kProductName);
    if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};

    auto shell = std::make_unique<Shell>();
    shell->builder = &builder;
    shell->context = &context;
    shell->server = std::make_unique<bundle::ContentServer>(*context.ui);

    WebKitWebContext* web_context = make_web_context();
    if (!web_context) return Error{"cannot create the web context"};
    gtk::register_app_scheme(web_context, *shell->server);
    add_test_hooks(builder);
    WebKitUserContentManager* content = make_content_manager(*shell);

    GtkWindow* window = make_window(context.window, context);
    shell->window.window = window;
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content, "is-controlled-by-automation", gtk::automation_enabled(),
                                              nullptr));
    if (!view) return Error{"cannot create the web view"};
    shell->view = view;
    if (kPageConsoleToStdio) {
        // Test and bench hosts only: lets their page report on standard error.
        webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
    }
    shell->bridge = {&builder.dispatcher, std::string(context.window.label)};
    gtk::enable_automation(web_context, view);
    if (kNavigationPolicy) gtk::enforce_navigation_policy(view);

    add_app_commands(builder.dispatcher, webkit_version());
    add_window_commands(builder.dispatcher, shell->window, context.window.maximizable);
    gtk::track_presses(GTK_WIDGET(view), &shell->window);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    shell->main_window = window;
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), shell.get());
    close_on_quit_signals(*shell);
    gtk::set_ui_open(true);
    deliver_events(*shell);
    std::string start = start_address(context.window);
    webkit_web_view_load_uri(view, start.c_str());
    auto tray = gtk::start_tray(window, builder, context);
    if (tray->hidden_at_start()) {
        gtk_widget_show_all(GTK_WIDGET(view));  // the window itself waits for the tray
    } else {
        gtk_widget_show_all(GTK_WIDGET(window));
        gtk_window_present(window);
    }
    gtk_widget_grab_focus(GTK_WIDGET(view));
    auto present_listener = gtk::listen_for_present_requests(window, present_socket_path());

    gtk_main();
    present_listener.reset();
    tray.reset();
    if (builder.events) builder.events->detach();
    // The window and its view are gone; the contexts live until exit, and
    // the scheme handler may still hold the server.
    (void)shell.release();
    return std::monostate{};
}

void present_running_instance() {
    if (!gtk::send_present_request(present_socket_path()))
        std::fprintf(stderr, "the running instance did not answer the request for its window\n");
}

}  // namespace cn::host
