#pragma once
// Running coroutines to completion from a test's thread (portable: also in
// the Windows build).
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace cn::test {

template <class T>
asio::awaitable<void> deliver(asio::awaitable<T> task, std::shared_ptr<std::promise<T>> promise) {
    try {
        promise->set_value(co_await std::move(task));
    } catch (...) {
        promise->set_exception(std::current_exception());
    }
}

inline asio::awaitable<void> deliver(asio::awaitable<void> task, std::shared_ptr<std::promise<void>> promise) {
    try {
        co_await std::move(task);
        promise->set_value();
    } catch (...) {
        promise->set_exception(std::current_exception());
    }
}

// Starts `task` on `executor` and returns a future of its value.
template <class T, class Executor>
std::future<T> spawn_task(const Executor& executor, asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(executor, deliver(std::move(task), promise), asio::detached);
    return future;
}

template <class T, class Executor>
T run_task(const Executor& executor, asio::awaitable<T> task) {
    return spawn_task(executor, std::move(task)).get();
}

// Polls `done` every 10 ms for up to `limit`.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace cn::test
