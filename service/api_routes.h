#pragma once
// From one HTTP request to its answer: routes under /api, CORS, the body's
// declared type and the JSON error body for everything refused. Pure, so
// tests and the fuzzer drive it without sockets.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account_service.h"
#include "cors_policy.h"

namespace cn::service {

struct HttpRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string client;  // the peer's address

    // The first value of a header, by case-insensitive name.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // JSON, or empty for 204
};

struct RouteConfig {
    CorsPolicy cors{CorsPolicy::default_patterns()};
    bool dev_outbox = false;
    // With development aids on: answer only requests that name a loopback
    // host, so a page that rebinds its own name to 127.0.0.1 gets nothing.
    bool loopback_only = false;
};

HttpReply answer(AccountService& service, const RouteConfig& config, const HttpRequest& request);

// The JSON error answer for a status the server gives before any route
// (431, 413, 400, 503 ...), with its Russian `detail`.
HttpReply refusal(int status);

// application/json, with or without parameters, in any letter case.
bool declares_json(std::optional<std::string_view> content_type);

}  // namespace cn::service
