#include "platform/windows/internet_settings.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/wide_text.h"

namespace cn::platform::win {

namespace {

cn::Result<HKEY> open_key(REGSAM access) {
    HKEY key = nullptr;
    LONG status =
        RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, nullptr, 0, access, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return cn::Error{"Internet Settings: " + os_error_text(static_cast<int>(status))};
    return key;
}

}  // namespace

cn::Result<std::monostate> ensure_internet_settings_key() {
    auto key = open_key(KEY_READ);
    if (!key) return cn::Error{key.error()};
    RegCloseKey(key.value());
    return std::monostate{};
}

std::optional<std::string> internet_setting(std::string_view name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring wide = widen(name);
    DWORD type = 0, size = 0;
    std::optional<std::string> found;
    if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::vector<BYTE> data(size + sizeof(wchar_t));
        if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
            if (type == REG_DWORD && size == sizeof(DWORD)) {
                DWORD number = 0;
                std::memcpy(&number, data.data(), sizeof number);
                found = "REG_DWORD " + std::to_string(number);
            } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
                // Stored with or without its terminating null.
                std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
                while (!text.empty() && text.back() == L'\0') text.pop_back();
                found = "REG_SZ " + narrow(text);
            } else {
                found = "REG_" + std::to_string(type);
            }
        }
    }
    RegCloseKey(key);
    return found;
}

cn::Result<std::monostate> set_internet_setting(std::string_view name,
                                                std::variant<unsigned long, std::optional<std::string>> value) {
    auto key = open_key(KEY_SET_VALUE);
    if (!key) return cn::Error{key.error()};
    std::wstring wide = widen(name);
    LONG status = ERROR_SUCCESS;
    if (auto* number = std::get_if<unsigned long>(&value)) {
        DWORD data = static_cast<DWORD>(*number);
        status = RegSetValueExW(key.value(), wide.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    } else if (const auto& text = std::get<std::optional<std::string>>(value)) {
        std::wstring data = widen(*text);
        status = RegSetValueExW(key.value(), wide.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key.value(), wide.c_str());
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    RegCloseKey(key.value());
    if (status != ERROR_SUCCESS)
        return cn::Error{"Internet Settings " + std::string(name) + ": " + os_error_text(static_cast<int>(status))};
    return std::monostate{};
}

}  // namespace cn::platform::win
