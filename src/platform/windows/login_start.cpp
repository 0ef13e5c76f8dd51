// Start at login on Windows: a value of our own under the user's Run key,
// written through the registry API.
#include <windows.h>

#include <string>

#include "common/app_identity.h"
#include "platform/platform.h"
#include "platform/windows/wide_text.h"

namespace cn::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The running executable; the longest path Windows allows fits.
std::wstring module_file() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    return path;
}

}  // namespace

cn::Result<std::monostate> set_start_at_login(bool on) {
    HKEY key = nullptr;
    LSTATUS opened = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (opened != ERROR_SUCCESS) return cn::Error{os_error_text(opened)};
    const std::wstring name = win::widen(app::kProductName);
    LSTATUS done = ERROR_SUCCESS;
    if (on) {
        const std::wstring program = module_file();
        if (program.empty()) {
            done = static_cast<LSTATUS>(GetLastError());
        } else {
            // Quoted: the install folder may hold spaces.
            const std::wstring command = L"\"" + program + L"\" " + win::widen(kHiddenStartFlag);
            done = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                  static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        }
    } else {
        done = RegDeleteValueW(key, name.c_str());
        if (done == ERROR_FILE_NOT_FOUND) done = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (done != ERROR_SUCCESS) return cn::Error{os_error_text(done)};
    return std::monostate{};
}

}  // namespace cn::platform
