#include "command_args.h"

namespace cn::host {
namespace {

std::string refusal(std::string_view command, std::string_view key, const std::string& why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + why;
}

// Empty when `value` converts to `type`, else what was expected.
std::string type_mismatch(ArgType type, const Json& value) {
    switch (type) {
    case ArgType::string:
        if (value.is_string()) return {};
        return "expected a string, got " + value.dump();
    case ArgType::u16:
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 65535) return {};
        if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 0 &&
            value.get<std::int64_t>() <= 65535)
            return {};
        return "expected an integer from 0 to 65535, got " + value.dump();
    case ArgType::object:
        if (value.is_object()) return {};
        return "expected an object, got " + value.dump();
    }
    return "unsupported type";
}

}  // namespace

Result<Json> check_args(std::string_view command, std::span<const ArgSpec> specs, const Json& args) {
    if (!args.is_null() && !args.is_object())
        return Error{"invalid args for command `" + std::string(command) + "`: expected an object, got " + args.dump()};
    for (const auto& spec : specs) {
        auto it = args.is_object() ? args.find(spec.key) : args.end();
        bool absent = !args.is_object() || it == args.end() || it->is_null();
        if (absent) {
            if (spec.optional) continue;
            return Error{refusal(command, spec.key, "missing required key `" + std::string(spec.key) + "`")};
        }
        if (auto why = type_mismatch(spec.type, *it); !why.empty()) return Error{refusal(command, spec.key, why)};
    }
    return args.is_null() ? Json::object() : args;
}

}  // namespace cn::host
