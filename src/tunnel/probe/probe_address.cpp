#include "tunnel/probe/probe_address.h"

#include <asio/ip/address.hpp>

#include <charconv>

#include "common/utf8.h"

namespace cn::tunnel {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool parse_port(std::string_view text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Four decimal parts of 0..255, no leading zeros, nothing else: the system
// parsers differ on shorthand forms, so they are not asked.
std::optional<asio::ip::address_v4> parse_ipv4(std::string_view text) {
    asio::ip::address_v4::bytes_type bytes{};
    for (std::size_t part = 0; part < 4; ++part) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) return std::nullopt;
        bytes[part] = static_cast<unsigned char>(value);
        text.remove_prefix(digits);
        if (part < 3) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return std::nullopt;
    return asio::ip::address_v4(bytes);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [c, len, valid] = utf8::decode_at(text, begin);
        if (!is_white_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto [c, len, valid] = utf8::decode_at(text, start);
        if (start + len != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string address_text(std::string_view ip, std::uint16_t port) {
    std::string text(trim_white_space(ip));
    text += ':';
    text += std::to_string(port);
    return text;
}

std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::uint16_t port = 0;
    if (!parse_port(text.substr(colon + 1), port)) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    asio::error_code ec;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto v6 = asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
        if (ec) return std::nullopt;
        return asio::ip::tcp::endpoint(v6, port);
    }
    auto v4 = parse_ipv4(host);
    if (!v4) return std::nullopt;
    return asio::ip::tcp::endpoint(*v4, port);
}

HostPort split_host_port(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return {std::string(text), {}};
    return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::int64_t connect_millis(std::chrono::nanoseconds elapsed) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto nanos = elapsed - seconds;
    std::int64_t millis = seconds.count() * 1000 + nanos.count() / 1'000'000;
    return millis < 1 ? 1 : millis;
}

bool is_host_name(std::string_view text) {
    std::string_view bare = text;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    asio::error_code ec;
    const auto address = asio::ip::make_address(std::string(bare), ec);
    // Brackets belong to IPv6 literals only.
    if (!ec) return bare.size() == text.size() || address.is_v6();
    if (bare.size() != text.size()) return false;
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    if (text.empty() || text.size() > 253) return false;
    while (true) {
        const auto dot = text.find('.');
        const auto label = text.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char ch : label) {
            const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                            ch == '-' || ch == '_';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace cn::tunnel
