#pragma once
// The one UTF-8 decoder: the Encoding Standard's, where each maximal
// ill-formed subsequence (overlong forms, surrogates, code points above
// U+10FFFF and cut-off sequences included) counts as one U+FFFD. Callers
// choose what to do with that: replace, stop, or fail.
#include <cstddef>
#include <string>
#include <string_view>

namespace cn::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
    char32_t code_point;  // U+FFFD when !valid
    std::size_t length;   // bytes taken, at least 1
    bool valid;
};

// The code point that starts at text[i] (i < text.size()).
constexpr Decoded decode_at(std::string_view text, std::size_t i) {
    unsigned lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t needed = 0;
    unsigned lower = 0x80, upper = 0xBF;
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) lower = 0xA0;  // overlong
        if (lead == 0xED) upper = 0x9F;  // surrogates
        needed = 2;
        code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) lower = 0x90;  // overlong
        if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
        needed = 3;
        code_point = lead & 0x07;
    } else {
        return {kReplacement, 1, false};
    }
    std::size_t j = i + 1;
    for (std::size_t seen = 0; seen < needed; ++seen, ++j) {
        if (j >= text.size()) return {kReplacement, j - i, false};
        unsigned byte = static_cast<unsigned char>(text[j]);
        // The offending byte is not taken: it starts over on its own.
        if (byte < lower || byte > upper) return {kReplacement, j - i, false};
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    return {code_point, needed + 1, true};
}

inline void append(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Every ill-formed subsequence becomes U+FFFD.
inline std::u32string decode_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        Decoded d = decode_at(bytes, i);
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}

inline std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append(c, out);
    return out;
}

// Valid UTF-8 comes back unchanged; every ill-formed subsequence becomes the
// three bytes of U+FFFD.
inline std::string sanitize(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        Decoded d = decode_at(bytes, i);
        if (d.valid) {
            out.append(bytes.substr(i, d.length));
        } else {
            append(kReplacement, out);
        }
        i += d.length;
    }
    return out;
}

}  // namespace cn::utf8
