#include "tunnel/control/runtime.h"

#include <algorithm>
#include <thread>

namespace cn::tunnel {

namespace {
std::size_t worker_count(std::size_t asked) {
    if (asked != 0) return asked;
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_workers)
    : workers_(worker_count(workers)), blocking_(std::max<std::size_t>(1, blocking_workers)) {}

Runtime::~Runtime() {
    stop();
    join();
}

asio::any_io_executor Runtime::executor() { return workers_.get_executor(); }
asio::any_io_executor Runtime::blocking_executor() { return blocking_.get_executor(); }

void Runtime::stop() {
    workers_.stop();
    blocking_.stop();
}

void Runtime::join() {
    workers_.join();
    blocking_.join();
}

}  // namespace cn::tunnel
