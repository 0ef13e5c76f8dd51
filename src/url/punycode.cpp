// Punycode (RFC 3492), with the overflow checks of its section 6.4.
#include "url/punycode.h"

namespace cn::url {

namespace {

constexpr char32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72,
                  kInitialN = 128;

char32_t adapt(char32_t delta, char32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    char32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char digit(char32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
    std::string out;
    for (char32_t c : input)
        if (c < 0x80) out.push_back(static_cast<char>(c));
    const std::size_t basic = out.size();
    if (basic > 0) out.push_back('-');
    char32_t n = kInitialN, bias = kInitialBias;
    unsigned long long delta = 0;
    std::size_t handled = basic;
    while (handled < input.size()) {
        char32_t m = 0x10FFFF + 1;
        for (char32_t c : input)
            if (c >= n && c < m) m = c;
        delta += static_cast<unsigned long long>(m - n) * (handled + 1);
        if (delta > 0xFFFFFFFFull) return std::nullopt;
        n = m;
        for (char32_t c : input) {
            if (c < n && ++delta > 0xFFFFFFFFull) return std::nullopt;
            if (c != n) continue;
            char32_t q = static_cast<char32_t>(delta);
            for (char32_t k = kBase;; k += kBase) {
                char32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
                if (q < t) break;
                out.push_back(digit(t + (q - t) % (kBase - t)));
                q = (q - t) / (kBase - t);
            }
            out.push_back(digit(q));
            bias = adapt(static_cast<char32_t>(delta), static_cast<char32_t>(handled + 1), handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
    std::u32string out;
    std::size_t last_dash = input.rfind('-');
    std::size_t pos = 0;
    if (last_dash != std::string_view::npos) {
        for (std::size_t i = 0; i < last_dash; ++i) {
            if (static_cast<unsigned char>(input[i]) >= 0x80) return std::nullopt;
            out.push_back(static_cast<unsigned char>(input[i]));
        }
        pos = last_dash + 1;
    }
    char32_t n = kInitialN, bias = kInitialBias;
    unsigned long long i = 0;
    while (pos < input.size()) {
        unsigned long long old_i = i, w = 1;
        for (char32_t k = kBase;; k += kBase) {
            if (pos >= input.size()) return std::nullopt;
            char c = input[pos++];
            char32_t d = c >= 'a' && c <= 'z' ? c - 'a' : c >= 'A' && c <= 'Z' ? c - 'A' : c >= '0' && c <= '9' ? c - '0' + 26 : kBase;
            if (d >= kBase) return std::nullopt;
            i += d * w;
            if (i > 0xFFFFFFFFull) return std::nullopt;
            char32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
            if (d < t) break;
            w *= kBase - t;
            if (w > 0xFFFFFFFFull) return std::nullopt;
        }
        bias = adapt(static_cast<char32_t>(i - old_i), static_cast<char32_t>(out.size() + 1), old_i == 0);
        n += static_cast<char32_t>(i / (out.size() + 1));
        i %= out.size() + 1;
        if (n > 0x10FFFF || (n >= 0xD800 && n < 0xE000)) return std::nullopt;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), n);
        ++i;
    }
    return out;
}

}  // namespace cn::url
