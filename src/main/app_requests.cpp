#include "main/app_requests.h"

#include "policy/app_origin.h"

namespace cn::host {

std::string app_request_path(std::string_view uri) {
    std::string_view rest = uri.starts_with(policy::kAppOrigin) ? uri.substr(policy::kAppOrigin.size()) : uri;
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? "/" : std::string(rest);
}

AppAnswer answer_app_request(const bundle::ContentServer& server, std::string_view uri) {
    AppAnswer out;
    auto found = server.answer(app_request_path(uri));
    if (!found) {
        out.status = 500;
        out.reason = "Internal Server Error";
        out.content_type = "text/plain; charset=utf-8";
        out.body = std::make_shared<const std::string>(found.error());
    } else {
        out.content_type = std::string(found.value().content_type);
        out.body = found.value().body;
    }
    out.headers.emplace_back("Content-Type", out.content_type);
    if (found && !found.value().security_policy.empty())
        out.headers.emplace_back("Content-Security-Policy", std::string(found.value().security_policy));
    // Every answer comes fresh from the packed bundle of this build.
    out.headers.emplace_back("Cache-Control", "no-cache");
    return out;
}

}  // namespace cn::host
