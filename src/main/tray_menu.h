#pragma once
// The tray icon's menu, the same on every platform, and the events through
// which its connect and disconnect reach the page: the page owns the
// connection (the share link comes from the service with the user's token),
// so the tray asks it rather than starting the core itself.
#include <array>
#include <string_view>

namespace cn::host {

enum class TrayAction { show, connect, disconnect, quit };

struct TrayItem {
    TrayAction action;
    std::string_view label;  // empty: a separator
};

inline constexpr std::array<TrayItem, 5> kTrayMenu{{
    {TrayAction::show, "Показать окно"},
    {TrayAction::connect, "Подключиться"},
    {TrayAction::disconnect, "Отключиться"},
    {TrayAction::quit, ""},
    {TrayAction::quit, "Выйти"},
}};

// Sent to the page, no payload: connect to the last location / disconnect.
inline constexpr const char* kTrayConnectEvent = "tray_connect";
inline constexpr const char* kTrayDisconnectEvent = "tray_disconnect";
// Sent when the tray icon comes or goes: {"available": bool}. The page asks
// the same with the command kTrayStatusCommand.
inline constexpr const char* kTrayStatusEvent = "tray_status";
inline constexpr const char* kTrayStatusCommand = "tray_status";

}  // namespace cn::host
