#pragma once
// Every event of a side process's output stream, up to its end. Portable.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <vector>

#include "platform/platform.h"

namespace cn::test {

inline std::vector<platform::OutputEvent> all_events(asio::io_context& io, platform::OutputEvents& output) {
    std::vector<platform::OutputEvent> events;
    auto collect = [&]() -> asio::awaitable<void> {
        while (auto ev = co_await output.next()) events.push_back(std::move(*ev));
        io.stop();
    };
    asio::co_spawn(io, collect(), asio::detached);
    io.run();
    io.restart();
    return events;
}

}  // namespace cn::test
