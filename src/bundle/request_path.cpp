#include "request_path.h"

namespace cn::bundle {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// Replaces each maximal ill-formed subsequence with one U+FFFD, the way
// browsers and lossy UTF-8 decoders do.
std::string to_utf8_lossy(std::string_view in) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out += in[i++];
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < in.size()) {
            auto c = static_cast<unsigned char>(in[j]);
            if (c < lo || c > hi) break;
            lo = 0x80, hi = 0xBF;
            ++j, ++got;
        }
        if (need && got == need) out.append(in.substr(i, j - i));
        else out += kReplacement;
        i = need ? j : i + 1;
    }
    return out;
}

}  // namespace

std::string percent_decode_lossy(std::string_view path) { return to_utf8_lossy(percent_decode(path)); }

std::array<std::string, 4> candidate_keys(std::string_view request_path) {
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string decoded = percent_decode_lossy(request_path);
    std::string name = decoded.empty() ? std::string("index.html")
                                       : decoded.substr(decoded.front() == '/' ? 1 : 0);
    return {"/" + name, "/" + name + ".html", "/" + name + "/index.html", "/index.html"};
}

}  // namespace cn::bundle
