#include "platform/windows/reg_output.h"

#include <cstdlib>

namespace cn::platform::win {

std::optional<std::string> reg_value(std::string_view output, std::string_view name) {
    // "    <name>    <type>    <data>", fields four spaces apart; data may be
    // empty (then the line may end after the type).
    constexpr std::string_view gap = "    ";
    while (!output.empty()) {
        auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        while (!line.empty() && (line.back() == '\r')) line.remove_suffix(1);
        if (line.substr(0, gap.size()) != gap) continue;
        line.remove_prefix(gap.size());
        if (line.substr(0, name.size()) != name || line.substr(name.size(), gap.size() + 4) != "    REG_") continue;
        line.remove_prefix(name.size() + gap.size());
        auto type_end = line.find(gap);
        std::string type(line.substr(0, type_end));
        std::string data(type_end == std::string_view::npos ? std::string_view() : line.substr(type_end + gap.size()));
        if (type == "REG_DWORD" && data.rfind("0x", 0) == 0)
            data = std::to_string(std::strtoul(data.c_str() + 2, nullptr, 16));
        return type + " " + data;
    }
    return std::nullopt;
}

}  // namespace cn::platform::win
