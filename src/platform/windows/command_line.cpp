#include "platform/windows/command_line.h"

namespace cn::platform::win {

std::wstring quote_argument(std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    // The closing quote follows: the trailing backslashes must not escape it.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args) {
    std::wstring line = quote_argument(program);
    for (const auto& arg : args) {
        line.push_back(L' ');
        line += quote_argument(arg);
    }
    return line;
}

}  // namespace cn::platform::win
