#pragma once
// The user's settings: one typed record, its JSON form on disk, and the
// changes the page may make to it.
#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace cn::settings {

using Json = nlohmann::json;

struct Settings {
    // Local-network addresses stay direct while connected.
    bool lan_bypass = true;
    // Start with the user's session: an autostart entry on Linux, a Run
    // value on Windows.
    bool start_at_login = false;
    // Closing the window hides it while the tray icon is shown.
    bool close_to_tray = false;
    // Auto-connect: at start, once the node list is in, connect to the
    // location last connected with a passing tunnel check.
    bool auto_connect = false;
    // That location's node id as the service gives it (a number or a text),
    // or null before the first one.
    Json last_location = nullptr;
    // How the tunnel reaches programs: "proxy" (the system proxy) or
    // "device" (everything, through the privileged helper).
    std::string tunnel_mode = "proxy";
    // Device mode: nothing leaves the machine while the tunnel is down.
    bool kill_switch = true;
    // Keys this build does not know, kept as found so that a newer build's
    // settings survive a run of this one.
    Json unknown = Json::object();

    bool operator==(const Settings&) const = default;
};

// One setting: its key on disk and in the commands, and where it lives in
// the record. A setting of another kind gets a member pointer of its own
// type here and a case in settings.cpp.
struct BoolField {
    std::string_view key;
    bool Settings::*member;
};
std::span<const BoolField> bool_fields();

// The one setting that is a node id: null, an integer or a short text.
inline constexpr std::string_view kLastLocationKey = "last_location";
inline constexpr std::size_t kLastLocationMaxLength = 256;
// A setting that is one of a fixed set of texts.
struct ChoiceField {
    std::string_view key;
    std::string Settings::*member;
    std::span<const std::string_view> choices;
};
std::span<const ChoiceField> choice_fields();

// The document written to disk and answered to the page: every known key,
// then the unknown ones.
Json to_json(const Settings& settings);

// A document read back. Known keys of the wrong type keep their default and
// are named in `problems`; unknown keys are kept.
struct Decoded {
    Settings settings;
    std::vector<std::string> problems;
};
// Fails when `text` is no JSON object at all.
cn::Result<Decoded> decode(std::string_view text);

// `settings` with `changes` (an object of known keys) applied. Refuses an
// unknown key or a value of the wrong type and changes nothing then.
cn::Result<Settings> apply_changes(Settings settings, const Json& changes);

}  // namespace cn::settings
