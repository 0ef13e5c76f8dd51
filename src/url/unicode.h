#pragma once
// UTF-8 <-> code points with the Encoding Standard's error handling, and the
// Infra code point classes the parser switches on.
#include <string>
#include <string_view>

namespace cn::url {

inline constexpr char32_t kReplacement = 0xFFFD;

// UTF-8 decode without BOM: every invalid sequence becomes one U+FFFD.
std::u32string utf8_decode(std::string_view bytes);
void utf8_append(char32_t c, std::string& out);
std::string utf8_encode(std::u32string_view text);
// Replaces invalid sequences; valid input comes back unchanged.
std::string utf8_sanitize(std::string_view bytes);

constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char32_t c) { return is_ascii_upper(c) || is_ascii_lower(c); }
constexpr bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_c0_control(char32_t c) { return c <= 0x1F; }
constexpr bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
constexpr bool is_ascii_tab_or_newline(char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; }
constexpr char32_t ascii_lower(char32_t c) { return is_ascii_upper(c) ? c + 0x20 : c; }
constexpr int hex_value(char32_t c) {
    return is_ascii_digit(c) ? int(c - '0') : is_ascii_lower(c) ? int(c - 'a' + 10) : int(c - 'A' + 10);
}

}  // namespace cn::url
