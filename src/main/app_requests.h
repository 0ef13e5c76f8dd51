#pragma once
// Answers a request of the web view to the app origin from the packed UI:
// the one place that decides status, headers (the content security policy
// among them) and body, for both window shells.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bundle/content_server.h"

namespace cn::host {

struct AppAnswer {
    int status = 200;
    std::string reason = "OK";
    std::string content_type;
    // Content-Type first; Content-Security-Policy on every HTML answer.
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<const std::string> body;
};

// `uri`: the full request address. Whether it is ours at all is for the
// caller to check (policy::is_app_origin); a broken bundle is a 500 with the
// reason as text.
AppAnswer answer_app_request(const bundle::ContentServer& server, std::string_view uri);

// The path of an app-origin address, without query and fragment.
std::string app_request_path(std::string_view uri);

}  // namespace cn::host
