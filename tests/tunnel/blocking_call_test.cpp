#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>

#include "task_support.h"
#include "tunnel/control/blocking_call.h"
#include "tunnel/control/runtime.h"

using namespace std::chrono_literals;
using cn::tunnel::async_blocking_call;
using cn::tunnel::Runtime;

namespace {
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
}

TEST(BlockingCall, DeliversTheAnswerFromTheBlockingPool) {
    Runtime runtime(2, 1);
    auto caller = std::this_thread::get_id();
    auto task = [&]() -> asio::awaitable<std::pair<int, bool>> {
        auto [ec, value] = co_await async_blocking_call<int>(
            runtime.blocking_executor(),
            [caller](asio::error_code& ec) {
                ec = asio::error::host_not_found;
                return std::this_thread::get_id() != caller ? 42 : 0;
            },
            use_tuple);
        co_return std::pair{value, ec == asio::error::host_not_found};
    };
    auto [value, error_passed] = cn::test::run_task(runtime.executor(), task());
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(error_passed);
}

TEST(BlockingCall, CancellingAnswersWithoutWaitingForTheCall) {
    using namespace asio::experimental::awaitable_operators;
    Runtime runtime(2, 1);
    std::atomic<bool> call_started{false};
    std::atomic<bool> call_finished{false};
    std::promise<void> let_call_finish;
    auto gate = let_call_finish.get_future().share();
    // The cancelling side fires only once a pool thread runs the call: a call
    // cancelled before it starts is never run at all (the case below), and a
    // loaded machine may take longer than any fixed delay to start it.
    auto cancel_once_started = [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!call_started.load()) {
            timer.expires_after(1ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
    };
    auto race = [&]() -> asio::awaitable<std::pair<std::size_t, bool>> {
        auto slow = [&call_started, &call_finished, gate](asio::error_code&) {
            call_started = true;
            gate.wait();
            call_finished = true;
            return 1;
        };
        auto outcome = co_await (async_blocking_call<int>(runtime.blocking_executor(), slow, use_tuple) ||
                                 cancel_once_started());
        co_return std::pair{outcome.index(), call_finished.load()};
    };
    auto [winner, finished_by_then] =
        cn::test::run_task(asio::make_strand(runtime.executor()), race());
    EXPECT_EQ(winner, 1u);
    EXPECT_FALSE(finished_by_then);
    // The abandoned call still ends on its thread, and its answer goes nowhere.
    let_call_finish.set_value();
    EXPECT_TRUE(cn::test::wait_until([&] { return call_finished.load(); }));
}

TEST(BlockingCall, ACallAbandonedBeforeItStartsNeverRuns) {
    using namespace asio::experimental::awaitable_operators;
    Runtime runtime(2, 1);  // one blocking thread: calls queue behind each other
    std::promise<void> let_first_finish;
    auto gate = let_first_finish.get_future().share();
    std::atomic<bool> first_started{false};
    auto first = cn::test::spawn_task(runtime.executor(), async_blocking_call<int>(
                                                              runtime.blocking_executor(),
                                                              [gate, &first_started](asio::error_code&) {
                                                                  first_started = true;
                                                                  gate.wait();
                                                                  return 1;
                                                              },
                                                              asio::use_awaitable));
    // The pool's one thread is taken before the second call is queued.
    ASSERT_TRUE(cn::test::wait_until([&] { return first_started.load(); }));
    std::atomic<bool> second_ran{false};
    auto race = [&]() -> asio::awaitable<std::size_t> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        auto outcome = co_await (async_blocking_call<int>(runtime.blocking_executor(),
                                                          [&second_ran](asio::error_code&) {
                                                              second_ran = true;
                                                              return 2;
                                                          },
                                                          use_tuple) ||
                                 timer.async_wait(use_tuple));
        co_return outcome.index();
    };
    EXPECT_EQ(cn::test::run_task(asio::make_strand(runtime.executor()), race()), 1u);
    let_first_finish.set_value();
    EXPECT_EQ(first.get(), 1);
    // A marker queued after the abandoned call: once it has run, the pool
    // has passed the abandoned one.
    std::promise<void> marker;
    asio::post(runtime.blocking_executor(), [&marker] { marker.set_value(); });
    ASSERT_EQ(marker.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(second_ran.load());
}
