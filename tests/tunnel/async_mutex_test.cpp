#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <stdexcept>
#include <vector>

#include "task_support.h"
#include "tunnel/control/async_mutex.h"

using cn::tunnel::AsyncMutex;

namespace {

asio::awaitable<void> append_under_lock(AsyncMutex<std::vector<int>>& mutex, int id) {
    auto held = co_await mutex.lock();
    held->push_back(id);
    // Give every other task a chance to run while the lock is held.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Read, yield, write: an unguarded overlap would lose updates.
asio::awaitable<void> increment_under_lock(AsyncMutex<std::vector<int>>& mutex) {
    auto held = co_await mutex.lock();
    int before = held->empty() ? 0 : held->back();
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    held->push_back(before + 1);
}

asio::awaitable<void> take(AsyncMutex<std::vector<int>>& mutex,
                           std::optional<AsyncMutex<std::vector<int>>::Guard>& out) {
    out.emplace(co_await mutex.lock());
}

}  // namespace

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    AsyncMutex<std::vector<int>> mutex;
    std::optional<AsyncMutex<std::vector<int>>::Guard> held;
    asio::co_spawn(io, take(mutex, held), asio::detached);
    io.poll();
    ASSERT_TRUE(held);
    for (int id = 0; id < 8; ++id) {
        asio::co_spawn(io, append_under_lock(mutex, id), asio::detached);
        io.poll();  // id has reached the lock and waits
    }
    // Waiting tasks gave the one thread back: other work still runs.
    bool other_work_ran = false;
    asio::post(io, [&] { other_work_ran = true; });
    io.poll();
    EXPECT_TRUE(other_work_ran);
    EXPECT_TRUE((*held)->empty());
    held.reset();
    // A late arrival after the release must not overtake the queue.
    asio::co_spawn(io, append_under_lock(mutex, 99), asio::detached);
    io.poll();
    asio::co_spawn(io, take(mutex, held), asio::detached);
    work.reset();
    io.run();
    ASSERT_TRUE(held);
    EXPECT_EQ(**held, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 99}));
}

TEST(AsyncMutex, ReleasedWhenTheHolderThrows) {
    asio::thread_pool pool(2);
    AsyncMutex<std::vector<int>> mutex;
    auto failing = [&]() -> asio::awaitable<void> {
        auto held = co_await mutex.lock();
        held->push_back(1);
        throw std::runtime_error("holder failed");
    };
    auto done = cn::test::spawn_task(pool.get_executor(), failing());
    EXPECT_THROW(done.get(), std::runtime_error);
    cn::test::run_task(pool.get_executor(), append_under_lock(mutex, 2));
    auto guard = cn::test::run_task(pool.get_executor(), mutex.lock());
    EXPECT_EQ(*guard, (std::vector<int>{1, 2}));
}

TEST(AsyncMutex, ExcludesAcrossThreads) {
    asio::thread_pool pool(4);
    AsyncMutex<std::vector<int>> mutex;
    constexpr int kTasks = 400;
    std::vector<std::future<void>> done;
    for (int i = 0; i < kTasks; ++i) {
        done.push_back(cn::test::spawn_task(pool.get_executor(), increment_under_lock(mutex)));
    }
    for (auto& f : done) f.get();
    auto guard = cn::test::run_task(pool.get_executor(), mutex.lock());
    ASSERT_EQ(guard->size(), std::size_t(kTasks));
    EXPECT_EQ(guard->back(), kTasks);
}
