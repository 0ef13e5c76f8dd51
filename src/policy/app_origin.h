#pragma once
// The app's own origin and its one window: what local storage belongs to,
// and what every host check compares a caller or an address against.
#include <string_view>

namespace cn::policy {

inline constexpr std::string_view kMainWindowLabel = "main";
#if defined(_WIN32)
// WebView2 hands the host only http(s) requests to answer without a scheme
// registration, so Windows uses a reserved .localhost name.
inline constexpr std::string_view kAppScheme = "https";
inline constexpr std::string_view kAppOrigin = "https://app.localhost";
#else
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
#endif

// Whether `uri` (a frame's address or origin) belongs to the app origin.
bool is_app_origin(std::string_view uri);

}  // namespace cn::policy
