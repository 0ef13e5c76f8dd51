#pragma once
// Which desktop-shell commands the page may call: static data compiled in.
#include <span>
#include <string>
#include <string_view>

namespace cn::bundle {

inline constexpr std::string_view kMainWindowLabel = "main";
// Fixed origin of the packed UI; local storage belongs to it.
#if defined(_WIN32)
// WebView2 hands the host only http(s) requests to answer without a scheme
// registration, so Windows uses a reserved .localhost name.
inline constexpr std::string_view kAppScheme = "https";
inline constexpr std::string_view kAppOrigin = "https://app.localhost";
#else
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
#endif

struct Grant {
    std::string_view window_label;
    bool own_origin_only;
    std::span<const std::string_view> commands;
};

// The one grant of the shipped build.
const Grant& main_window_grant();

// Allowed when a grant covers the command, names the window, and the call
// comes from content of the app's own origin.
bool grant_allows(std::string_view command, std::string_view window_label, bool from_app_origin);

// Whether `uri` (a frame's address or origin) belongs to the app origin.
bool is_app_origin(std::string_view uri);

// Page call refusal texts.
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

// Addresses the open-URL command may open: "mailto:*", "tel:*", "http://*",
// "https://*", matched as globs, case as written; a "mailto:" address with a
// query ("?attach=", "?body=") is refused.
bool open_url_in_scope(std::string_view url);
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace cn::bundle
