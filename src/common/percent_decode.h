#pragma once
// The one percent-decoder and its hex digit helper.
#include <string>
#include <string_view>

namespace cn {

// 0-15 for an ASCII hex digit, else -1.
constexpr int hex_digit_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// "%" and two hex digits become that byte; everything else, a "%" without
// two hex digits after it included, stays as it is. Appends to out. With
// plus_as_space (form-urlencoded text) a "+" outside an escape is a space.
inline void percent_decode_into(std::string_view bytes, std::string& out, bool plus_as_space = false) {
    std::size_t plain_from = 0;  // bytes from here on are copied as they are
    auto take = [&](std::size_t i, char decoded, std::size_t width) {
        out.append(bytes.substr(plain_from, i - plain_from));
        out.push_back(decoded);
        plain_from = i + width;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size()) {
            int high = hex_digit_value(static_cast<unsigned char>(bytes[i + 1]));
            int low = hex_digit_value(static_cast<unsigned char>(bytes[i + 2]));
            if (high >= 0 && low >= 0) {
                take(i, static_cast<char>(high * 16 + low), 3);
                i += 2;
            }
        } else if (plus_as_space && bytes[i] == '+') {
            take(i, ' ', 1);
        }
    }
    out.append(bytes.substr(plain_from));
}

inline std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    percent_decode_into(bytes, out);
    return out;
}

}  // namespace cn
