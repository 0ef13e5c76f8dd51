#include "main/open_url.h"

#include <windows.h>
#include <shellapi.h>

#include <array>
#include <string_view>

#include "main/outside_address.h"
#include "platform/platform.h"
#include "platform/windows/wide_text.h"

namespace cn::host {

Result<std::monostate> open_url(const std::string& url, const std::optional<std::string>& with) {
    using platform::win::widen;
    // The shell is handed the parser's serialisation alone, never the page's
    // text: ShellExecuteW would take a path or a program name as readily.
    auto address = outside_address(url);
    if (!address) return Error{address.error()};
    std::wstring target = widen(address.value());
    std::wstring program;
    if (with) {
        // `with` comes from the page: only browsers registered under App Paths.
        static constexpr std::array<std::string_view, 4> kBrowsers{"msedge", "chrome", "firefox", "iexplore"};
        bool known = false;
        for (auto name : kBrowsers) known = known || name == *with;
        if (!known) return Error{"unknown program to open with: " + *with};
        program = widen(*with + ".exe");
    }
    // The address goes as one quoted argument when a browser is named (it has
    // no quote, backslash or space to end the argument early).
    std::wstring quoted = L"\"" + target + L"\"";
    auto result = reinterpret_cast<INT_PTR>(with ? ShellExecuteW(nullptr, L"open", program.c_str(), quoted.c_str(), nullptr, SW_SHOWNORMAL)
                                                 : ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Values up to 32 are error codes (the Win32 ones where they overlap).
    if (result <= 32) return Error{platform::os_error_text(static_cast<int>(result))};
    return std::monostate{};
}

}  // namespace cn::host
