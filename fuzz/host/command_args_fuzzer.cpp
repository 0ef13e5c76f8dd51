// Any bridge message: decoded as the page bridge does (JSON text, a "cmd"
// string, "args" or null), then checked against the argument lists of the
// program's commands. The answer is the same on a second call, and it is
// exactly what the rules give: the arguments unchanged (null as {}), or the
// refusal text for the first missing or ill-typed key.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/command_args.h"

namespace {

using cn::host::ArgSpec;
using cn::host::ArgType;
using cn::host::Json;

void require(bool condition) {
    if (!condition) std::abort();
}

// The argument lists of the commands the page can call, plus the empty one.
const std::vector<std::vector<ArgSpec>>& spec_sets() {
    static const std::vector<std::vector<ArgSpec>> sets = {
        {},
        {{"vlessLink", ArgType::string}},
        {{"ip", ArgType::string}, {"port", ArgType::u16}},
        {{"url", ArgType::string}, {"with", ArgType::string, true}},
        {{"host", ArgType::string}, {"port", ArgType::u16}},
    };
    return sets;
}

bool fits(ArgType type, const Json& value) {
    if (type == ArgType::string) return value.is_string();
    // Whole JSON numbers only: 5.0 is a float to the parser, and refused.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 65535;
    if (value.is_number_integer()) return value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 65535;
    return false;
}

// What check_args must answer: empty means accepted, else the refusal.
std::string expected_refusal(const std::string& command, std::span<const ArgSpec> specs, const Json& args) {
    if (!args.is_null() && !args.is_object())
        return "invalid args for command `" + command + "`: expected an object, got " + args.dump();
    for (const auto& spec : specs) {
        const std::string key(spec.key);
        const bool absent = args.is_null() || !args.contains(key) || args.at(key).is_null();
        const std::string head = "invalid args `" + key + "` for command `" + command + "`: ";
        if (absent) {
            if (spec.optional) continue;
            return head + "missing required key `" + key + "`";
        }
        const Json& value = args.at(key);
        if (!fits(spec.type, value))
            return head + (spec.type == ArgType::string ? "expected a string, got "
                                                        : "expected an integer from 0 to 65535, got ") +
                   value.dump();
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& specs = spec_sets()[data[0] % spec_sets().size()];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const Json message = Json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) return 0;
    const std::string command = message["cmd"].get<std::string>();
    const Json args = message.value("args", Json(nullptr));

    const auto first = cn::host::check_args(command, specs, args);
    const auto second = cn::host::check_args(command, specs, args);
    require(first.ok() == second.ok());

    const std::string refusal = expected_refusal(command, specs, args);
    if (refusal.empty()) {
        require(first.ok());
        require(first.value() == (args.is_null() ? Json::object() : args) && first.value() == second.value());
    } else {
        require(!first.ok() && first.error() == refusal && second.error() == refusal);
    }
    return 0;
}
