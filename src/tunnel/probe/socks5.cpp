#include "tunnel/probe/socks5.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>

#include "platform/platform.h"

namespace cn::tunnel {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr unsigned char kVersion = 0x05;

std::string without_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
    return std::string(host);
}

std::string io_text(const asio::error_code& ec) {
    if (ec == asio::error::eof) return "соединение закрыто";
    if (ec.category() == asio::system_category()) return platform::os_error_text(ec.value());
    return ec.message();
}

}  // namespace

std::string socks5_greeting() { return std::string("\x05\x01\x00", 3); }

cn::Result<std::string> socks5_connect_request(std::string_view host, std::uint16_t port) {
    std::string request{static_cast<char>(kVersion), 0x01, 0x00};
    asio::error_code ec;
    const auto address = asio::ip::make_address(without_brackets(host), ec);
    if (!ec && address.is_v4()) {
        request += '\x01';
        for (auto byte : address.to_v4().to_bytes()) request += static_cast<char>(byte);
    } else if (!ec && address.is_v6()) {
        request += '\x04';
        for (auto byte : address.to_v6().to_bytes()) request += static_cast<char>(byte);
    } else {
        if (host.empty() || host.size() > 255) return cn::Error{"Неверное имя сервера для проверки: \"" + std::string(host) + "\""};
        request += '\x03';
        request += static_cast<char>(host.size());
        request += host;
    }
    request += static_cast<char>(port >> 8);
    request += static_cast<char>(port & 0xff);
    return request;
}

std::string socks5_reply_text(unsigned char code) {
    switch (code) {
    case 0x01: return "общий сбой сервера SOCKS";
    case 0x02: return "соединение запрещено правилами";
    case 0x03: return "сеть недоступна";
    case 0x04: return "узел недоступен";
    case 0x05: return "в соединении отказано";
    case 0x06: return "истекло время жизни";
    case 0x07: return "команда не поддерживается";
    case 0x08: return "тип адреса не поддерживается";
    default: return "неизвестный ответ " + std::to_string(code);
    }
}

asio::awaitable<bool> socks5_greet(asio::ip::tcp::socket& socket) {
    const std::string greeting = socks5_greeting();
    auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(greeting), use_tuple);
    if (write_ec) co_return false;
    std::array<unsigned char, 2> choice{};
    auto [read_ec, read] = co_await asio::async_read(socket, asio::buffer(choice), use_tuple);
    co_return !read_ec && choice[0] == kVersion && choice[1] == 0x00;
}

asio::awaitable<cn::Result<std::monostate>> socks5_connect(asio::ip::tcp::socket& socket, std::string_view host,
                                                           std::uint16_t port) {
    auto request = socks5_connect_request(host, port);
    if (!request) co_return cn::Error{request.error()};
    auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(request.value()), use_tuple);
    if (write_ec) co_return cn::Error{"ядро не приняло запрос: " + io_text(write_ec)};
    // VER REP RSV ATYP, then the bound address and port.
    std::array<unsigned char, 4> head{};
    auto [head_ec, head_n] = co_await asio::async_read(socket, asio::buffer(head), use_tuple);
    if (head_ec) co_return cn::Error{"ядро не ответило на запрос: " + io_text(head_ec)};
    if (head[0] != kVersion) co_return cn::Error{"ядро ответило не по SOCKS5"};
    if (head[1] != 0x00) co_return cn::Error{"ядро не открыло соединение: " + socks5_reply_text(head[1])};
    std::size_t rest = 0;
    if (head[3] == 0x01) rest = 4 + 2;
    else if (head[3] == 0x04) rest = 16 + 2;
    else if (head[3] == 0x03) {
        unsigned char length = 0;
        auto [len_ec, len_n] = co_await asio::async_read(socket, asio::buffer(&length, 1), use_tuple);
        if (len_ec) co_return cn::Error{"ядро не ответило на запрос: " + io_text(len_ec)};
        rest = std::size_t(length) + 2;
    } else co_return cn::Error{"ядро ответило не по SOCKS5"};
    std::array<unsigned char, 258> bound{};
    auto [rest_ec, rest_n] = co_await asio::async_read(socket, asio::buffer(bound.data(), rest), use_tuple);
    if (rest_ec) co_return cn::Error{"ядро не ответило на запрос: " + io_text(rest_ec)};
    co_return std::monostate{};
}

}  // namespace cn::tunnel
