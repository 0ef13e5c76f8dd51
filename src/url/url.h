#pragma once
// URL records and the basic URL parser of the WHATWG URL Standard, plus its
// application/x-www-form-urlencoded parser. Input is UTF-8; bytes that are
// not valid UTF-8 count as U+FFFD, as they would after a browser's string
// conversion.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cn::url {

struct Host {
    enum class Kind { domain, ipv4, ipv6, opaque, empty };
    Kind kind = Kind::empty;
    std::string name;  // domain or opaque host, ASCII
    std::uint32_t ipv4 = 0;
    std::array<std::uint16_t, 8> ipv6{};

    bool operator==(const Host&) const = default;
};

class Url {
public:
    // The URL API's getters.
    std::string href() const;
    std::string protocol() const;
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    std::string host() const;  // hostname, then ":port" when there is a port
    std::string hostname() const;
    std::string port() const;
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;

    // The record's fields where the getters flatten them.
    const std::string& scheme() const { return scheme_; }
    const std::optional<Host>& host_value() const { return host_; }
    std::optional<std::uint16_t> port_value() const { return port_; }
    const std::vector<std::string>& path_segments() const { return path_; }
    const std::optional<std::string>& opaque_path() const { return opaque_path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    bool is_special() const;
    bool has_opaque_path() const { return opaque_path_.has_value(); }
    bool includes_credentials() const { return !username_.empty() || !password_.empty(); }

private:
    friend class UrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
    // A URL has a list path or an opaque path: while opaque_path_ is set,
    // path_ stays empty.
    std::vector<std::string> path_;
    std::optional<std::string> opaque_path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Basic URL parser; nullopt is the Standard's failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded parser; names and values come out as
// UTF-8, with U+FFFD for byte sequences that are not valid UTF-8.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// The parser's two halves, for callers that want only some names: the split
// into raw (still encoded) name and value, empty pieces skipped, in order...
template <typename Visit>
void split_form_urlencoded(std::string_view input, Visit&& visit) {
    for (std::size_t start = 0;;) {
        std::size_t amp = input.find('&', start);
        std::string_view sequence = input.substr(start, amp == std::string_view::npos ? amp : amp - start);
        if (!sequence.empty()) {
            std::size_t eq = sequence.find('=');
            visit(sequence.substr(0, eq), eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1));
        }
        if (amp == std::string_view::npos) return;
        start = amp + 1;
    }
}
// ...and the decoding of one name or value into `out` (replaced): "+" as a
// space, percent-escapes decoded, then U+FFFD for ill-formed UTF-8.
void decode_form_component(std::string_view bytes, std::string& out);

}  // namespace cn::url
