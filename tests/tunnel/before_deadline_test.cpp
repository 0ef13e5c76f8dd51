#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>

#include "task_support.h"
#include "tunnel/control/before_deadline.h"
#include "tunnel/control/runtime.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using cn::tunnel::before_deadline;
using cn::tunnel::Runtime;

namespace {

// Waits `for_how_long` on a timer; tells whether the wait was cut short.
asio::awaitable<int> wait_then_answer(Clock::duration for_how_long, std::atomic<bool>& cancelled) {
    asio::steady_timer timer(co_await asio::this_coro::executor, for_how_long);
    auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    cancelled = ec == asio::error::operation_aborted;
    co_return 7;
}

}  // namespace

TEST(BeforeDeadline, AnAttemptThatEndsInTimeGivesItsAnswer) {
    Runtime runtime(2, 1);
    std::atomic<bool> cancelled{false};
    auto answer = cn::test::run_task(runtime.executor(),
                                     before_deadline(wait_then_answer(5ms, cancelled), Clock::now() + 10s));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 7);
    EXPECT_FALSE(cancelled.load());
}

TEST(BeforeDeadline, AnAttemptStillRunningAtTheDeadlineIsCancelled) {
    Runtime runtime(2, 1);
    std::atomic<bool> cancelled{false};
    const auto start = Clock::now();
    auto answer = cn::test::run_task(runtime.executor(),
                                     before_deadline(wait_then_answer(1h, cancelled), start + 100ms));
    EXPECT_FALSE(answer.has_value());
    EXPECT_GE(Clock::now() - start, 100ms);
    // The race waits for the losing side to unwind, so this holds at once.
    EXPECT_TRUE(cancelled.load());
}
