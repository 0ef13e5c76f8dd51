#pragma once
// Helpers shared by the Linux and the Windows tunnel tests: running
// coroutines to completion from a test's thread, polling with a deadline,
// whole-file reads and writes.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace cn::test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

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

// Polls `done` every 10 ms for up to `limit`: an upper bound only, far above
// what a healthy run takes even on a machine under heavy load.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(120000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace cn::test
