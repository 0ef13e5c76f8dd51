#include "window_grant.h"

#include <algorithm>
#include <array>

namespace cn::bundle {
namespace {

// Read-only window queries, the two strip gestures, the version query family
// and the open-URL command. Nothing that changes a window otherwise, and
// nothing that starts or stops processes.
constexpr std::array<std::string_view, 28> kMainCommands{
    "app.version",
    "app.name",
    "app.identifier",
    "app.shell_version",
    "window.title",
    "window.inner_size",
    "window.outer_size",
    "window.inner_position",
    "window.outer_position",
    "window.scale_factor",
    "window.cursor_position",
    "window.theme",
    "window.is_always_on_top",
    "window.is_closable",
    "window.is_decorated",
    "window.is_enabled",
    "window.is_focused",
    "window.is_fullscreen",
    "window.is_maximizable",
    "window.is_maximized",
    "window.is_minimizable",
    "window.is_minimized",
    "window.is_resizable",
    "window.is_visible",
    "window.get_all_windows",
    "window.toggle_maximize",
    "window.start_dragging",
    "opener.open_url",
};

constexpr Grant kMainGrant{kMainWindowLabel, true, kMainCommands};

}  // namespace

const Grant& main_window_grant() { return kMainGrant; }

bool grant_allows(std::string_view command, std::string_view window_label, bool from_app_origin) {
    const Grant& g = kMainGrant;
    if (g.window_label != window_label) return false;
    if (g.own_origin_only && !from_app_origin) return false;
    return std::find(g.commands.begin(), g.commands.end(), command) != g.commands.end();
}

bool is_app_origin(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    auto rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point: "*" any run, "?" one byte.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p, ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool open_url_in_scope(std::string_view url) {
    static constexpr std::array<std::string_view, 4> kScope{"mailto:*", "tel:*", "http://*", "https://*"};
    // A mail address only: a query could attach files or fill in the body.
    if (url.starts_with("mailto:") && url.find('?') != std::string_view::npos) return false;
    return std::any_of(kScope.begin(), kScope.end(), [&](std::string_view p) { return glob_match(p, url); });
}

}  // namespace cn::bundle
