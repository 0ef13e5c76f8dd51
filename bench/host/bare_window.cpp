// The floor for the host's cold start: a bare GTK3 + WebKitGTK window that
// serves one static page and script from memory on the same kind of custom
// scheme, with nothing else (no bridge, no bundle, no context thread).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>CorvaneNet</title>"
    "<script type=\"module\" src=\"/assets/first.js\"></script></head>"
    "<body style=\"margin:0;background:#0b1d2a;color:#e8f4fa\"><div id=\"app\">CorvaneNet</div></body></html>";
const char kScript[] = "console.log('FIRST_SCRIPT ' + Date.now());\n";

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    bool script = path && std::strcmp(path, "/assets/first.js") == 0;
    const char* body = script ? kScript : kPage;
    const char* type = script ? "text/javascript" : "text/html";
    GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "CorvaneNet");
    gtk_window_set_default_size(GTK_WINDOW(window), 350, 650);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                TRUE);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
