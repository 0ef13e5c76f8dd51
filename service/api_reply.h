#pragma once
// What a request handler answers, before it meets HTTP: a status, a JSON
// body and any extra headers.
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace cn::service {

struct ApiReply {
    int status = 200;
    nlohmann::json body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The error body the client reads: {"detail": "<text>"}.
inline ApiReply error_reply(int status, std::string detail) {
    return ApiReply{status, nlohmann::json{{"detail", std::move(detail)}}, {}};
}

}  // namespace cn::service
