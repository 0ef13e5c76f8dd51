#include "url/host.h"

#include "common/percent_decode.h"
#include "common/utf8.h"

#include "url/idna.h"
#include "url/idna_rules.h"
#include "url/percent_encoding.h"
#include "url/unicode.h"

namespace cn::url {

namespace {

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || is_c0_control(c) || c == '%' || c == 0x7F;
}

bool is_ascii(std::string_view s) {
    for (unsigned char b : s) {
        if (b >= 0x80) return false;
    }
    return true;
}

std::optional<Host> parse_opaque_host(std::u32string_view input) {
    for (char32_t c : input) {
        if (is_forbidden_host_code_point(c)) return std::nullopt;
    }
    Host host;
    if (input.empty()) return host;  // empty host
    host.kind = Host::Kind::opaque;
    percent_encode(input, EncodeSet::c0_control, host.name);
    return host;
}

}  // namespace

std::optional<std::string> parse_domain(std::string_view domain) {
    std::optional<std::string> result;
    if (is_ascii(domain) && !has_ace_label(domain)) {
        // Without "xn--" labels ToASCII would only lowercase ASCII text.
        result.emplace(domain);
        for (char& ch : *result) ch = static_cast<char>(ascii_lower(static_cast<unsigned char>(ch)));
    } else {
        result = domain_to_ascii(apply_newer_idna_mapping(domain), false);
        if (!result || !ace_labels_valid(*result)) return std::nullopt;
    }
    if (result->empty()) return std::nullopt;
    for (unsigned char ch : *result) {
        if (is_forbidden_domain_code_point(ch)) return std::nullopt;
    }
    return result;
}

std::optional<Host> parse_host(std::u32string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        Host host;
        host.kind = Host::Kind::ipv6;
        host.ipv6 = *address;
        return host;
    }
    if (is_opaque) return parse_opaque_host(input);

    std::string domain = utf8::sanitize(percent_decode(utf8::encode(input)));
    auto ascii_domain = parse_domain(domain);
    if (!ascii_domain) return std::nullopt;
    Host host;
    if (ends_in_a_number(*ascii_domain)) {
        auto address = parse_ipv4(*ascii_domain);
        if (!address) return std::nullopt;
        host.kind = Host::Kind::ipv4;
        host.ipv4 = *address;
        return host;
    }
    host.kind = Host::Kind::domain;
    host.name = std::move(*ascii_domain);
    return host;
}

std::string serialize_host(const Host& host) {
    switch (host.kind) {
        case Host::Kind::ipv4:
            return serialize_ipv4(host.ipv4);
        case Host::Kind::ipv6:
            return "[" + serialize_ipv6(host.ipv6) + "]";
        case Host::Kind::domain:
        case Host::Kind::opaque:
            return host.name;
        case Host::Kind::empty:
            break;
    }
    return {};
}

}  // namespace cn::url
