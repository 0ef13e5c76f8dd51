#pragma once
// The client side of SOCKS5 (RFC 1928) as the host needs it: the greeting
// without authentication, and CONNECT.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace cn::tunnel {

// 05 01 00: version 5, one method, "no authentication".
std::string socks5_greeting();

// The CONNECT request for host:port: an IPv4 or IPv6 literal (brackets
// allowed) as an address, anything else as a domain name. Fails with a
// Russian text for an empty name or one longer than 255 bytes.
cn::Result<std::string> socks5_connect_request(std::string_view host, std::uint16_t port);

// The server's reply code (1..8 and others) in Russian.
std::string socks5_reply_text(unsigned char code);

// Sends the greeting and reads the choice. True when the peer answered
// 05 00; false on any error or another answer.
asio::awaitable<bool> socks5_greet(asio::ip::tcp::socket& socket);

// After a successful greeting: sends CONNECT and reads the whole reply.
// Fails with a Russian text (a refusal names the reply code).
asio::awaitable<cn::Result<std::monostate>> socks5_connect(asio::ip::tcp::socket& socket, std::string_view host,
                                                           std::uint16_t port);

}  // namespace cn::tunnel
