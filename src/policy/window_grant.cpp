#include "policy/window_grant.h"

#include <algorithm>

namespace cn::policy {

bool grant_allows(const Grant& grant, std::string_view command, std::string_view window_label, bool from_app_origin) {
    if (grant.window_label != window_label) return false;
    if (grant.own_origin_only && !from_app_origin) return false;
    return std::find(grant.commands.begin(), grant.commands.end(), command) != grant.commands.end();
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace cn::policy
