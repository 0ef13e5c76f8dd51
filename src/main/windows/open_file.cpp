#include "main/open_file.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/platform.h"

namespace cn::host {

Result<std::monostate> open_file(const std::filesystem::path& path) {
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Values up to 32 are error codes (the Win32 ones where they overlap).
    if (result <= 32) return Error{platform::os_error_text(static_cast<int>(result))};
    return std::monostate{};
}

}  // namespace cn::host
