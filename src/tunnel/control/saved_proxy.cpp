#include "tunnel/control/saved_proxy.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace cn::tunnel {

std::string encode_saved_proxy(const platform::ProxySettings& settings) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : settings)
        list.push_back({entry.name, entry.value ? nlohmann::json(*entry.value) : nlohmann::json(nullptr)});
    return nlohmann::json{{"settings", list}}.dump() + "\n";
}

cn::Result<platform::ProxySettings> decode_saved_proxy(std::string_view text) {
    auto document = nlohmann::json::parse(text, nullptr, false);
    const cn::Error broken{"the saved proxy settings are not readable"};
    if (document.is_discarded() || !document.is_object() || !document.contains("settings") ||
        !document["settings"].is_array())
        return broken;
    platform::ProxySettings settings;
    for (const auto& entry : document["settings"]) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() ||
            !(entry[1].is_string() || entry[1].is_null()))
            return broken;
        std::optional<std::string> value;
        if (entry[1].is_string()) value = entry[1].get<std::string>();
        settings.push_back({entry[0].get<std::string>(), value});
    }
    return settings;
}

cn::Result<std::monostate> check_saved_names(const platform::ProxySettings& saved,
                                             const platform::ProxySettings& live) {
    for (auto entry = saved.begin(); entry != saved.end(); ++entry) {
        auto named = [&](const auto& other) { return other.name == entry->name; };
        if (std::none_of(live.begin(), live.end(), named))
            return cn::Error{"the saved proxy settings name an unknown setting \"" + entry->name + "\""};
        if (std::any_of(saved.begin(), entry, named))
            return cn::Error{"the saved proxy settings name \"" + entry->name + "\" twice"};
    }
    return std::monostate{};
}

platform::ProxySettings proxy_changes(const platform::ProxySettings& live, const platform::ProxySettings& target) {
    platform::ProxySettings changes;
    for (const auto& wanted : target) {
        auto now = std::find_if(live.begin(), live.end(), [&](const auto& entry) { return entry.name == wanted.name; });
        if (now == live.end() || now->value != wanted.value) changes.push_back(wanted);
    }
    return changes;
}

}  // namespace cn::tunnel
