// The common shape of a share link read straight from its bytes, without
// the general URL parser: "vless://" (scheme in any case), a user part, "@",
// an opaque host, an optional ":port", then path, query and fragment, all of
// it printable ASCII that the URL parser would take as written. Whatever
// falls outside that shape (spaces or controls to trim, non-ASCII bytes,
// IPv6 literals, characters the parser would percent-encode or reject,
// anything that fails) is left to the full parser, so both paths always
// give the same answer.
#include <algorithm>
#include <array>

#include "tunnel/config/share_link.h"
#include "url/percent_encoding.h"
#include "url/url.h"

namespace cn::tunnel {

namespace {

constexpr std::string_view kPrefix = "vless://";

bool has_vless_prefix(std::string_view link) {
    if (link.size() < kPrefix.size()) return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        char ch = link[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 0x20);
        if (ch != kPrefix[i]) return false;
    }
    return true;
}

// Where the authority ends (at "/", "?", "#" or the end), or nullopt when
// a byte is not printable ASCII or is one the parser would percent-encode
// in a query (those are left to it wherever they stand).
std::optional<std::size_t> scan_plain_ascii(std::string_view text) {
    std::size_t authority_end = text.size();
    for (std::size_t i = text.size(); i-- > 0;) {
        char ch = text[i];
        if (ch <= 0x20 || ch >= 0x7F || ch == '"' || ch == '<' || ch == '>') return std::nullopt;
        if (ch == '/' || ch == '?' || ch == '#') authority_end = i;
    }
    return authority_end;
}

// Taken as written by the URL parser: nothing in the user name that the
// userinfo set would percent-encode.
bool is_plain_user(std::string_view user) {
    static const auto encoded = [] {
        std::array<bool, 0x80> table{};
        for (char32_t c = 0; c < 0x80; ++c) table[c] = url::in_encode_set(c, url::EncodeSet::userinfo);
        return table;
    }();
    return std::none_of(user.begin(), user.end(), [](char ch) { return encoded[ch & 0x7F]; });
}

bool needs_form_decoding(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) { return ch == '%' || ch == '+'; });
}

// The printable ASCII an opaque host may not hold, beyond the delimiters
// that already ended it.
bool is_opaque_host(std::string_view host) {
    if (host.empty()) return false;
    for (char ch : host) {
        switch (ch) {
            case '<': case '>': case '[': case '\\': case ']': case '^': case '|':
                return false;
            default:
                break;
        }
    }
    return true;
}

std::optional<std::uint16_t> parse_port(std::string_view digits) {
    std::uint32_t port = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(ch - '0');
        if (port > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

std::string* parameter_slot(ShareLink& link, std::string_view name) {
    if (name == "sni") return &link.sni;
    if (name == "pbk") return &link.pbk;
    if (name == "sid") return &link.sid;
    if (name == "fp") return &link.fp;
    if (name == "flow") return &link.flow;
    if (name == "spx") return &link.spx;
    return nullptr;
}

}  // namespace

std::optional<ShareLink> parse_share_link_fast(std::string_view link) {
    if (!has_vless_prefix(link)) return std::nullopt;
    std::string_view rest = link.substr(kPrefix.size());
    auto authority_end = scan_plain_ascii(rest);
    if (!authority_end) return std::nullopt;
    std::string_view authority = rest.substr(0, *authority_end);
    std::string_view after_authority = rest.substr(*authority_end);

    std::string_view user, host_port = authority;
    if (std::size_t at = authority.find('@'); at != std::string_view::npos) {
        if (authority.find('@', at + 1) != std::string_view::npos) return std::nullopt;
        user = authority.substr(0, std::min(authority.find(':'), at));
        host_port = authority.substr(at + 1);
    }
    std::size_t colon = host_port.find(':');
    std::string_view host = host_port.substr(0, colon);
    if (!is_plain_user(user) || !is_opaque_host(host)) return std::nullopt;

    ShareLink result;
    if (colon != std::string_view::npos && colon + 1 < host_port.size()) {
        auto port = parse_port(host_port.substr(colon + 1));
        if (!port) return std::nullopt;
        result.port = *port;
    }
    result.id = user;
    result.address = host;

    std::string_view before_fragment = after_authority.substr(0, after_authority.find('#'));
    std::size_t question = before_fragment.find('?');
    if (question == std::string_view::npos) return result;
    std::string_view query = before_fragment.substr(question + 1);

    // Repeated names: the last one wins, so plain assignment in link order.
    std::string decoded_name;
    url::split_form_urlencoded(query, [&](std::string_view name, std::string_view value) {
        if (needs_form_decoding(name)) {
            url::decode_form_component(name, decoded_name);
            name = decoded_name;
        }
        if (std::string* slot = parameter_slot(result, name)) url::decode_form_component(value, *slot);
    });
    return result;
}

}  // namespace cn::tunnel
