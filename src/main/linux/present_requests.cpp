// The socket lives in the data folder, which only its user can enter; the
// peer's credentials are checked as well, so no other user can move our
// window even if the folder's mode were widened.
//
// A request carries the second start's launch id (DESKTOP_STARTUP_ID), so
// the window manager lets the running window come forward for the user's
// click and the launcher's busy cursor ends; without one the window is
// presented plainly.
#include "main/linux/present_requests.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace cn::host::gtk {

namespace {

// A launch id is short printable ASCII ("<launcher>_TIME<timestamp>").
constexpr std::size_t kMaxRequest = 256;

struct Target {
    GtkWindow* window = nullptr;  // null once the window is destroyed
    gulong destroy_handler = 0;
};

struct Request {
    GSocketConnection* connection;
    std::shared_ptr<Target> target;
    char text[kMaxRequest] = {};
};

bool plain_launch_id(const std::string& id) {
    if (id.empty() || id.size() >= kMaxRequest) return false;
    for (unsigned char c : id)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// The launcher's time stamp at the end of the id ("..._TIME<n>"), which lets
// the window manager see the raise as the user's own.
guint32 launch_time(const std::string& id) {
    const auto at = id.rfind("_TIME");
    if (at == std::string::npos) return GDK_CURRENT_TIME;
    char* end = nullptr;
    const unsigned long long time = std::strtoull(id.c_str() + at + 5, &end, 10);
    return end && *end == '\0' && time <= 0xFFFFFFFFull ? static_cast<guint32>(time) : GDK_CURRENT_TIME;
}

void on_window_destroyed(GtkWidget*, gpointer data) { static_cast<Target*>(data)->window = nullptr; }

void on_request_read(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    gsize length = 0;
    const bool read = g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &length, nullptr);
    std::string id(request->text, read ? length : 0);
    if (GtkWindow* window = request->target->window) {
        if (plain_launch_id(id)) {
            gtk_window_set_startup_id(window, id.c_str());  // ends the launcher's busy cursor
            gtk_window_present_with_time(window, launch_time(id));
        } else {
            gtk_window_present(window);
        }
    }
    g_object_unref(request->connection);  // the peer sees the close: its answer
    delete request;
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    GError* error = nullptr;
    GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(connection), &error);
    GCredentials* ours = g_credentials_new();
    const bool same_user = peer && g_credentials_is_same_user(peer, ours, nullptr);
    g_object_unref(ours);
    if (peer) g_object_unref(peer);
    if (error) g_error_free(error);
    if (!same_user) return TRUE;
    auto* request = new Request{G_SOCKET_CONNECTION(g_object_ref(connection)),
                                *static_cast<std::shared_ptr<Target>*>(data)};
    // Up to the peer's end of writing, never blocking the window's loop.
    g_input_stream_read_all_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), request->text,
                                  kMaxRequest - 1, G_PRIORITY_DEFAULT, nullptr, on_request_read, request);
    return TRUE;
}

}  // namespace

struct PresentListener::Impl {
    GSocketService* service = nullptr;
    std::filesystem::path path;
    std::shared_ptr<Target> target = std::make_shared<Target>();
    ~Impl() {
        if (target->window) g_signal_handler_disconnect(target->window, target->destroy_handler);
        target->window = nullptr;  // a read still under way presents nothing
        if (!service) return;
        g_socket_service_stop(service);
        g_socket_listener_close(G_SOCKET_LISTENER(service));
        g_object_unref(service);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

PresentListener::PresentListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PresentListener::PresentListener(PresentListener&&) noexcept = default;
PresentListener::~PresentListener() = default;

std::unique_ptr<PresentListener> listen_for_present_requests(GtkWindow* window,
                                                             const std::filesystem::path& socket_path) {
    std::error_code ignored;
    std::filesystem::remove(socket_path, ignored);  // left by a run that was killed
    auto impl = std::make_unique<PresentListener::Impl>();
    impl->path = socket_path;
    impl->service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
    GError* error = nullptr;
    const bool added = g_socket_listener_add_address(G_SOCKET_LISTENER(impl->service), address,
                                                     G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                                     nullptr, &error);
    g_object_unref(address);
    if (!added) {
        std::fprintf(stderr, "a second start cannot bring this window forward: %s\n", error->message);
        g_error_free(error);
        g_object_unref(impl->service);
        impl->service = nullptr;
        return nullptr;
    }
    impl->target->window = window;
    impl->target->destroy_handler =
        g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), impl->target.get());
    // The service lives as long as Impl, and with it this pointer.
    g_signal_connect(impl->service, "incoming", G_CALLBACK(on_incoming), &impl->target);
    g_socket_service_start(impl->service);
    return std::make_unique<PresentListener>(std::move(impl));
}

bool send_present_request(const std::filesystem::path& socket_path) {
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, 1);
    GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
    GSocketConnection* connection =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    bool answered = false;
    if (connection) {
        const char* id = std::getenv("DESKTOP_STARTUP_ID");
        const std::string text = id ? id : "";
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        GSocket* socket = g_socket_connection_get_socket(connection);
        if (g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr) &&
            g_socket_shutdown(socket, FALSE, TRUE, nullptr)) {
            // The running instance closes once it has taken the request.
            char byte = 0;
            GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
            answered = g_input_stream_read(in, &byte, 1, nullptr, nullptr) == 0;
        }
        g_object_unref(connection);
    }
    g_object_unref(address);
    g_object_unref(client);
    return answered;
}

}  // namespace cn::host::gtk
