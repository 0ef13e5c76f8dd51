#pragma once
// Whether something serves SOCKS5 on the core's port. Portable.
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <string>

namespace cn::test {

// "ok" when 127.0.0.1:10808 answers a SOCKS5 greeting (05 01 00 -> 05 00),
// else what went wrong.
inline std::string socks_handshake() {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    asio::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), 10808}, ec);
    if (ec) return "connect: " + ec.message();
    const unsigned char greeting[] = {0x05, 0x01, 0x00};
    asio::write(s, asio::buffer(greeting), ec);
    unsigned char reply[2] = {};
    asio::read(s, asio::buffer(reply), ec);
    if (ec) return "read: " + ec.message();
    return reply[0] == 0x05 && reply[1] == 0x00 ? "ok" : "unexpected reply";
}

}  // namespace cn::test
