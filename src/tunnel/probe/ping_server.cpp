#include "tunnel/probe/ping_server.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/connect.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/platform.h"
#include "tunnel/control/before_deadline.h"
#include "tunnel/control/blocking_call.h"
#include "tunnel/probe/probe_address.h"

namespace cn::tunnel {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(2);
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string describe(const asio::error_code& ec) {
    if (ec.category() == asio::system_category()) return platform::os_error_text(ec.value());
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// What one attempt gives: milliseconds, or an error text. Default
// constructible, as values passed through co_spawn must be.
struct Reading {
    std::int64_t millis = 0;
    std::string error;
};

Reading failure(const asio::error_code& ec) { return {0, "Err: " + describe(ec)}; }

// One connection attempt, without the deadline. The socket is closed when
// the attempt returns or is abandoned.
asio::awaitable<Reading> connect_once(asio::any_io_executor pool, std::string address,
                                                       Clock::time_point start) {
    auto io = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(io);
    if (auto endpoint = parse_socket_address(address)) {
        auto [ec] = co_await socket.async_connect(*endpoint, use_tuple);
        if (ec) co_return failure(ec);
    } else {
        auto [host, port] = split_host_port(address);
        auto lookup = [pool, host = std::move(host), port = std::move(port)](asio::error_code& ec) {
            asio::ip::tcp::resolver resolver(pool);
            // Asio would pass an empty name on as "no name", which the system
            // resolver answers with this machine's own addresses.
            if (host.empty()) {
                ec = asio::error::host_not_found;
                return asio::ip::tcp::resolver::results_type();
            }
            // No AI_ADDRCONFIG: a machine with only loopback must still
            // resolve "localhost".
            return resolver.resolve(host, port, asio::ip::resolver_base::numeric_service, ec);
        };
        auto [resolve_ec, results] =
            co_await async_blocking_call<asio::ip::tcp::resolver::results_type>(pool, std::move(lookup), use_tuple);
        if (resolve_ec) co_return failure(resolve_ec);
        if (results.empty()) co_return Reading{0, "Err: could not resolve to any address"};
        // Tried in the resolver's order; the last failure is the answer.
        auto [ec, connected] = co_await asio::async_connect(socket, results, use_tuple);
        if (ec) co_return failure(ec);
    }
    co_return Reading{connect_millis(Clock::now() - start), {}};
}

}  // namespace

asio::awaitable<cn::Result<std::int64_t>> ping_server(Runtime& runtime, std::string ip, std::uint16_t port) {
    const auto start = Clock::now();
    auto reading =
        co_await before_deadline(connect_once(runtime.blocking_executor(), address_text(ip, port), start),
                                 start + kDeadline);
    if (!reading) co_return cn::Error{"Timeout"};
    if (!reading->error.empty()) co_return cn::Error{std::move(reading->error)};
    co_return reading->millis;
}

}  // namespace cn::tunnel
