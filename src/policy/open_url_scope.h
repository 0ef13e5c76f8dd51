#pragma once
// Addresses the host hands to the system's default handler.
#include <string_view>

namespace cn::policy {

// "mailto:*", "tel:*", "http://*", "https://*", matched as globs, case as
// written; a "mailto:" address with a query ("?attach=", "?body=") is refused.
bool open_url_in_scope(std::string_view url);
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace cn::policy
