#pragma once
// The host's async runtime: a worker pool for command tasks and their
// timers and sockets, and a separate pool for calls that may block (name
// resolution), so a slow call never holds up a command.
#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>

namespace cn::tunnel {

class Runtime {
public:
    // 0 workers means one per core, at least two.
    explicit Runtime(std::size_t workers = 0, std::size_t blocking_workers = 8);
    ~Runtime();  // stop() and join()
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor();
    asio::any_io_executor blocking_executor();

    // Stops both pools as soon as possible; tasks not finished are dropped.
    void stop();
    // Waits for the pools' threads to end (after stop(), or once idle).
    void join();

private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

}  // namespace cn::tunnel
