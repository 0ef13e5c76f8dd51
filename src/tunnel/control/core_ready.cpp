#include "tunnel/control/core_ready.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tunnel/control/core_texts.h"
#include "tunnel/probe/socks5.h"

namespace cn::tunnel {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
// One attempt's bound: a listener that accepts but never answers.
constexpr auto kAttemptLimit = std::chrono::milliseconds(500);
constexpr auto kLongestPause = std::chrono::milliseconds(10);
// A core that finds its port taken usually says why and exits at once; give
// it that long so its own line can follow ours.
constexpr auto kLastWordsWait = std::chrono::seconds(1);

enum class Attempt { nobody, answered, silent };

// Connects and greets once. `nobody`: no connection; `answered`: 05 00;
// `silent`: connected, but no proper answer.
asio::awaitable<Attempt> greet_once() {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    const asio::ip::tcp::endpoint socks(asio::ip::make_address(kSocksHost), kSocksPort);
    auto [ec] = co_await socket.async_connect(socks, use_tuple);
    if (ec) co_return Attempt::nobody;
    co_return co_await socks5_greet(socket) ? Attempt::answered : Attempt::silent;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds time) {
    asio::steady_timer timer(co_await asio::this_coro::executor, time);
    co_await timer.async_wait(use_tuple);
}

asio::awaitable<Attempt> bounded_greet() {
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (greet_once() || sleep_for(kAttemptLimit));
    co_return outcome.index() == 0 ? std::get<0>(outcome) : Attempt::silent;
}

struct Verdict {
    bool serving = false;
    std::string error;
};

asio::awaitable<Verdict> poll(const platform::ProcessHandle& process, const CoreWatch& watch,
                              std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (watch.exited()) {
            // A core that could not bind usually says so and exits; name the
            // holder rather than the exit when someone else has the port
            // (with the core gone, any listener is someone else).
            if (platform::loopback_listener_owner(process, kSocksPort) != platform::ListenerOwner::none)
                co_return Verdict{false, port_taken_text(watch.last_line())};
            co_return Verdict{false, start_exit_text(watch.exit_code(), watch.last_line())};
        }
        const Attempt attempt = co_await bounded_greet();
        if (attempt != Attempt::nobody) {
            switch (platform::loopback_listener_owner(process, kSocksPort)) {
            case platform::ListenerOwner::other:
                co_await wait_exited(watch, kLastWordsWait);
                co_return Verdict{false, port_taken_text(watch.last_line())};
            case platform::ListenerOwner::process:
                if (attempt == Attempt::answered && !watch.exited()) co_return Verdict{true, {}};
                break;
            case platform::ListenerOwner::none:
                break;
            }
        }
        if (std::chrono::steady_clock::now() >= end)
            co_return Verdict{false, ready_timeout_text(limit, watch.last_line())};
        co_await sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
    }
}

}  // namespace

asio::awaitable<cn::Result<std::monostate>> wait_until_serving(const platform::ProcessHandle& process,
                                                               const CoreWatch& watch,
                                                               std::chrono::milliseconds limit) {
    // On a strand: each attempt races a timer, and that race must never run
    // on two threads of the pool at once.
    auto io = co_await asio::this_coro::executor;
    Verdict verdict = co_await asio::co_spawn(asio::make_strand(io), poll(process, watch, limit), asio::use_awaitable);
    if (!verdict.serving) co_return cn::Error{std::move(verdict.error)};
    co_return std::monostate{};
}

}  // namespace cn::tunnel
