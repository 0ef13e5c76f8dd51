#include "settings/settings.h"

#include <array>

namespace cn::settings {
namespace {

constexpr std::array kBoolFields{
    BoolField{"lan_bypass", &Settings::lan_bypass},
    BoolField{"start_at_login", &Settings::start_at_login},
    BoolField{"close_to_tray", &Settings::close_to_tray},
    BoolField{"auto_connect", &Settings::auto_connect},
    BoolField{"kill_switch", &Settings::kill_switch},
};

constexpr std::string_view kTunnelModes[] = {"proxy", "device"};
constexpr std::array kChoiceFields{
    ChoiceField{"tunnel_mode", &Settings::tunnel_mode, kTunnelModes},
};

const ChoiceField* find_choice(std::string_view key) {
    for (const auto& field : kChoiceFields)
        if (field.key == key) return &field;
    return nullptr;
}

bool is_choice(const ChoiceField& field, const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    for (auto choice : field.choices)
        if (choice == text) return true;
    return false;
}

std::string choices_text(const ChoiceField& field) {
    std::string out;
    for (auto choice : field.choices) out += (out.empty() ? "\"" : " or \"") + std::string(choice) + "\"";
    return out;
}

const BoolField* find_bool(std::string_view key) {
    for (const auto& field : kBoolFields)
        if (field.key == key) return &field;
    return nullptr;
}

bool is_node_id(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_number_integer()) return true;
    return value.is_string() && !value.get_ref<const std::string&>().empty() &&
           value.get_ref<const std::string&>().size() <= kLastLocationMaxLength;
}

}  // namespace

std::span<const BoolField> bool_fields() { return kBoolFields; }
std::span<const ChoiceField> choice_fields() { return kChoiceFields; }

Json to_json(const Settings& settings) {
    Json out = Json::object();
    for (const auto& field : kBoolFields) out[std::string(field.key)] = settings.*field.member;
    out[std::string(kLastLocationKey)] = settings.last_location;
    for (const auto& field : kChoiceFields) out[std::string(field.key)] = settings.*field.member;
    for (const auto& [key, value] : settings.unknown.items())
        if (!out.contains(key)) out[key] = value;
    return out;
}

cn::Result<Decoded> decode(std::string_view text) {
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) return cn::Error{"not valid JSON"};
    if (!document.is_object()) return cn::Error{"not a JSON object"};
    Decoded decoded;
    for (const auto& [key, value] : document.items()) {
        if (const auto* field = find_bool(key)) {
            if (value.is_boolean())
                decoded.settings.*field->member = value.get<bool>();
            else
                decoded.problems.push_back("`" + key + "` is not true or false (" + value.dump() + "), default kept");
            continue;
        }
        if (key == kLastLocationKey) {
            if (is_node_id(value))
                decoded.settings.last_location = value;
            else
                decoded.problems.push_back("`" + key + "` is no node id (" + value.dump() + "), default kept");
            continue;
        }
        if (const auto* field = find_choice(key)) {
            if (is_choice(*field, value))
                decoded.settings.*field->member = value.get<std::string>();
            else
                decoded.problems.push_back("`" + key + "` is not " + choices_text(*field) + " (" + value.dump() +
                                           "), default kept");
            continue;
        }
        decoded.settings.unknown[key] = value;
    }
    return decoded;
}

cn::Result<Settings> apply_changes(Settings settings, const Json& changes) {
    if (!changes.is_object()) return cn::Error{"settings changes must be an object, got " + changes.dump()};
    for (const auto& [key, value] : changes.items()) {
        if (key == kLastLocationKey) {
            if (!is_node_id(value))
                return cn::Error{"setting `" + key + "` must be a node id (an integer or a short text) or null, got " +
                                 value.dump()};
            settings.last_location = value;
            continue;
        }
        if (const auto* choice = find_choice(key)) {
            if (!is_choice(*choice, value))
                return cn::Error{"setting `" + key + "` must be " + choices_text(*choice) + ", got " + value.dump()};
            settings.*choice->member = value.get<std::string>();
            continue;
        }
        const auto* field = find_bool(key);
        if (!field) return cn::Error{"unknown setting `" + key + "`"};
        if (!value.is_boolean())
            return cn::Error{"setting `" + key + "` must be true or false, got " + value.dump()};
        settings.*field->member = value.get<bool>();
    }
    return settings;
}

}  // namespace cn::settings
