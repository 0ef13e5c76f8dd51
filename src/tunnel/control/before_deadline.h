#pragma once
// An attempt raced against a deadline, for the checks that must answer in
// bounded time whatever the network does.
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

namespace cn::tunnel {

// Runs `attempt` until it ends or `at` passes. On the deadline the attempt is
// cancelled (its sockets close) and the answer is empty. The race runs on a
// strand of its own, so its two sides never run on two threads at once.
// T must be default constructible, as values passed through co_spawn are.
template <class T>
asio::awaitable<std::optional<T>> before_deadline(asio::awaitable<T> attempt,
                                                  std::chrono::steady_clock::time_point at) {
    auto race = [](asio::awaitable<T> attempt,
                   std::chrono::steady_clock::time_point at) -> asio::awaitable<std::optional<T>> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, at);
        auto outcome =
            co_await (std::move(attempt) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        if (outcome.index() == 1) co_return std::nullopt;
        co_return std::get<0>(std::move(outcome));
    };
    auto io = co_await asio::this_coro::executor;
    co_return co_await asio::co_spawn(asio::make_strand(io), race(std::move(attempt), at), asio::use_awaitable);
}

}  // namespace cn::tunnel
