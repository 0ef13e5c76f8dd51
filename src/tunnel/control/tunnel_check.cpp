// tunnel_check: does traffic really pass through the held core?
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "tunnel/control/before_deadline.h"
#include "tunnel/control/core_watch.h"
#include "tunnel/control/tunnel.h"
#include "tunnel/probe/probe_address.h"
#include "tunnel/probe/socks5.h"
#include "common/socks_endpoint.h"

namespace cn::tunnel {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr auto kDeadline = std::chrono::seconds(5);

struct Reading {
    std::int64_t millis = 0;
    std::string error;
};

// A core answers CONNECT before it has reached the server, so the reply
// alone proves nothing: the first byte the far end sends back does. Any
// server answers this request with something (HTTP servers with a response,
// TLS servers with an alert or an error page).
std::string probe_request(const std::string& host) {
    return "HEAD / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

asio::awaitable<Reading> check_once(std::string host, std::uint16_t port, Clock::time_point start) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    const asio::ip::tcp::endpoint socks(asio::ip::make_address(kSocksHost), kSocksPort);
    if (auto [ec] = co_await socket.async_connect(socks, use_tuple); ec)
        co_return Reading{0, "Ядро не принимает соединения на " + app::kSocksEndpoint + ": " + platform::os_error_text(ec.value())};
    if (!co_await socks5_greet(socket)) co_return Reading{0, "Ядро не ответило по SOCKS5 на " + app::kSocksEndpoint};
    if (auto connected = co_await socks5_connect(socket, host, port); !connected)
        co_return Reading{0, "Нет связи через туннель: " + connected.error()};
    const std::string request = probe_request(host);
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(request), use_tuple); ec)
        co_return Reading{0, "Нет связи через туннель: соединение оборвалось"};
    char first = 0;
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(&first, 1), use_tuple);
    if (ec || n == 0)
        co_return Reading{0, "Нет связи через туннель: соединение закрыто без ответа (сервер недоступен или отказал)"};
    co_return Reading{connect_millis(Clock::now() - start), {}};
}

asio::awaitable<bool> core_running(VpnState& state) {
    auto core = co_await state.core_process.lock();
    co_return *core && !(*core)->watch->exited();
}

}  // namespace

asio::awaitable<cn::Result<std::int64_t>> tunnel_check(VpnState& state, std::string host, std::uint16_t port) {
    if (!co_await core_running(state)) co_return cn::Error{"Туннель не запущен"};
    // The page's text goes into a request line and a SOCKS field.
    if (!is_host_name(host)) co_return cn::Error{"Неверное имя сервера для проверки: \"" + host + "\""};
    const auto start = Clock::now();
    auto reading = co_await before_deadline(check_once(std::move(host), port, start), start + kDeadline);
    if (!reading) co_return cn::Error{"Нет ответа через туннель за 5 с"};
    if (!reading->error.empty()) co_return cn::Error{std::move(reading->error)};
    co_return reading->millis;
}

}  // namespace cn::tunnel
