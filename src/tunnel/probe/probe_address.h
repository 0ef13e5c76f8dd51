#pragma once
// The pure steps of a latency probe: the address text, whether it is a
// literal socket address, and the reading in milliseconds.
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cn::tunnel {

// `text` without leading and trailing characters that have the Unicode
// White_Space property (UTF-8).
std::string_view trim_white_space(std::string_view text);

// "<host>:<port>" from the server text as given and the port.
std::string address_text(std::string_view ip, std::uint16_t port);

// An IPv4 address and port, or an IPv6 address in square brackets and port;
// anything else is a name to resolve.
std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

struct HostPort {
    std::string host;
    std::string port;
};
// Splits at the last ':'.
HostPort split_host_port(std::string_view text);

// An IPv4 address, an IPv6 address (bare or in square brackets), or a DNS
// name: dot-separated labels of letters, digits, '-' and '_', 1 to 63 bytes
// each, not starting or ending with '-', 253 bytes in all (a final dot
// allowed). Nothing else can go into a request line or a SOCKS field.
bool is_host_name(std::string_view text);

// Whole milliseconds, rounded down, never below 1.
std::int64_t connect_millis(std::chrono::nanoseconds elapsed);

}  // namespace cn::tunnel
