#pragma once
// Checks a call's named arguments before a command body runs.
#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace cn::host {

using Json = nlohmann::json;

enum class ArgType { string, u16, object };

struct ArgSpec {
    std::string_view key;
    ArgType type;
    bool optional = false;
};

// Refuses the first missing or ill-typed key with a message naming the
// command and the key; otherwise yields the arguments unchanged.
Result<Json> check_args(std::string_view command, std::span<const ArgSpec> specs, const Json& args);

}  // namespace cn::host
