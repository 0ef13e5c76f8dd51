#include "app_scheme.h"

#include <memory>
#include <string>

#include "main/app_requests.h"
#include "policy/app_origin.h"

namespace cn::host::gtk {
namespace {

void release_body(gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& server = *static_cast<const bundle::ContentServer*>(user_data);
    // Only the fixed host is ours; app://other/ would get its own storage.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!policy::is_app_origin(uri ? uri : "")) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown app host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto answer = answer_app_request(server, uri);
    // The stream borrows the cached bytes; keep them alive until it is done.
    auto* keep = new std::shared_ptr<const std::string>(answer.body);
    GBytes* bytes = g_bytes_new_with_free_func((*keep)->data(), (*keep)->size(), release_body, keep);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body->size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.reason.c_str());
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    // Without the header too, scripts see no content type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const bundle::ContentServer& server) {
    const std::string scheme(policy::kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, const_cast<bundle::ContentServer*>(&server),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace cn::host::gtk
