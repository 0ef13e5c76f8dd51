#include "bindings_index.h"

#include <cctype>

namespace cn::wv2check {
namespace {

// 0x76eceacb_0462_4d94_ac83_423a6793775e → 76eceacb-0462-4d94-ac83-423a6793775e
std::string iid_text(std::string hex) {
    for (auto& c : hex) c = static_cast<char>(c == '_' ? '-' : std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

}  // namespace

BindingsIndex BindingsIndex::parse(std::string_view text) {
    BindingsIndex index;
    // define_interface!(\n    Name,\n    Name_Vtbl,\n    0x…\n);
    constexpr std::string_view kDefine = "define_interface!(";
    for (auto at = text.find(kDefine); at != std::string_view::npos; at = text.find(kDefine, at + 1)) {
        auto close = text.find(')', at);
        if (close == std::string_view::npos) break;
        std::vector<std::string> parts;
        std::string part;
        for (char c : text.substr(at + kDefine.size(), close - at - kDefine.size())) {
            if (c == ',') {
                parts.push_back(part);
                part.clear();
            } else if (!std::isspace(static_cast<unsigned char>(c))) {
                part += c;
            }
        }
        parts.push_back(part);
        if (parts.size() >= 3 && parts[2].starts_with("0x")) index.interfaces_[parts[0]].iid = iid_text(parts[2].substr(2));
    }

    // pub struct Name_Vtbl {\n    pub base__: …Base_Vtbl,\n    pub Method: …\n}
    // Fields sit at four spaces; their types may run over several lines.
    constexpr std::string_view kStruct = "pub struct ";
    std::size_t line_start = 0;
    InterfaceEntry* open = nullptr;
    while (line_start < text.size()) {
        auto line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        std::string_view line = text.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        if (!open) {
            if (line.starts_with(kStruct) && line.ends_with("_Vtbl {")) {
                auto name = line.substr(kStruct.size(), line.size() - kStruct.size() - std::string_view("_Vtbl {").size());
                open = &index.interfaces_[std::string(name)];
                open->methods.clear();
            }
            continue;
        }
        if (line.starts_with("}")) {
            open = nullptr;
            continue;
        }
        constexpr std::string_view kField = "    pub ";
        if (!line.starts_with(kField)) continue;
        auto colon = line.find(':', kField.size());
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(kField.size(), colon - kField.size()));
        if (name == "base__") {
            auto type = line.substr(colon + 1);
            auto vt = type.rfind("_Vtbl");
            auto from = type.find_last_of(": ", vt);
            open->base = std::string(type.substr(from + 1, vt - from - 1));
        } else {
            open->methods.push_back(name);
        }
    }
    return index;
}

const InterfaceEntry* BindingsIndex::find(const std::string& name) const {
    auto it = interfaces_.find(name);
    return it == interfaces_.end() ? nullptr : &it->second;
}

std::optional<int> BindingsIndex::first_own_slot(const std::string& name, int depth) const {
    if (name == "IUnknown") return 3;
    const InterfaceEntry* entry = find(name);
    if (!entry || entry->base.empty() || depth > 32) return std::nullopt;
    if (entry->base == "IUnknown") return 3;
    auto base_first = first_own_slot(entry->base, depth + 1);
    const InterfaceEntry* base = find(entry->base);
    if (!base_first || !base) return std::nullopt;
    return *base_first + static_cast<int>(base->methods.size());
}

std::optional<int> BindingsIndex::slot(const std::string& interface_name, const std::string& method) const {
    const InterfaceEntry* entry = find(interface_name);
    if (!entry) return std::nullopt;
    auto first = first_own_slot(interface_name, 0);
    if (!first) return std::nullopt;
    for (std::size_t i = 0; i < entry->methods.size(); ++i)
        if (entry->methods[i] == method) return *first + static_cast<int>(i);
    return std::nullopt;
}

}  // namespace cn::wv2check
