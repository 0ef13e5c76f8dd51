#pragma once
// The per-user "Internet Settings" registry key, where WinINet keeps the
// plain copies of its proxy options (ProxyEnable, ProxyServer, ProxyOverride,
// AutoConfigURL) that older programs and Wine's own WinINet read.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace cn::platform::win {

inline constexpr const wchar_t* kInternetSettingsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The key, created when missing (a new Wine prefix has none, and WinINet
// will not save into a key that is not there).
cn::Result<std::monostate> ensure_internet_settings_key();

// The value `name` as "REG_DWORD <decimal>" or "REG_SZ <text>" (other types
// as "REG_<number>"); none when it is not there.
std::optional<std::string> internet_setting(std::string_view name);

// Sets `name` to a REG_DWORD, or to a REG_SZ, or removes it (none). Errors
// as os_error_text.
cn::Result<std::monostate> set_internet_setting(std::string_view name, std::variant<unsigned long, std::optional<std::string>> value);

}  // namespace cn::platform::win
