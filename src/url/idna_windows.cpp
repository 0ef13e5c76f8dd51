// domain_to_ascii over the system's IdnToAscii.
#include <windows.h>

#include <string>

#include "url/idna.h"

namespace cn::url {

namespace {

std::optional<std::wstring> widen(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    auto wide = widen(domain);
    if (!wide) return std::nullopt;
    if (wide->empty()) return std::string();
    DWORD flags = be_strict ? IDN_USE_STD3_ASCII_RULES : 0;
    int n = IdnToAscii(flags, wide->data(), static_cast<int>(wide->size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring ascii(static_cast<std::size_t>(n), L'\0');
    n = IdnToAscii(flags, wide->data(), static_cast<int>(wide->size()), ascii.data(), n);
    if (n <= 0) return std::nullopt;
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(ascii[static_cast<std::size_t>(i)]));
    return out;
}

}  // namespace cn::url
