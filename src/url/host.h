#pragma once
// Host parsing and serialising: domains (through domain-to-ASCII), IPv4 and
// IPv6 addresses, opaque hosts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace cn::url {

std::optional<Host> parse_host(std::u32string_view input, bool is_opaque);
std::string serialize_host(const Host& host);

// The domain parser without beStrict: ASCII input without "xn--" labels is
// only lowercased.
std::optional<std::string> parse_domain(std::string_view domain);

bool ends_in_a_number(std::string_view ascii);
std::optional<std::uint32_t> parse_ipv4(std::string_view ascii);
std::string serialize_ipv4(std::uint32_t address);

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace cn::url
