#pragma once
// Which desktop-shell commands a window's page may call, and the texts a
// refused call gets. The shipped grant itself is built by the host from its
// command tables (main/shell_grant.h).
#include <string>
#include <string_view>
#include <vector>

namespace cn::policy {

struct Grant {
    std::string_view window_label;
    bool own_origin_only;
    std::vector<std::string_view> commands;
};

// Allowed when the grant covers the command, names the window, and the call
// comes from content of the app's own origin.
bool grant_allows(const Grant& grant, std::string_view command, std::string_view window_label, bool from_app_origin);

// Page call refusal texts.
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

}  // namespace cn::policy
