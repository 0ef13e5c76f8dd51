#pragma once
// Waiting for a freshly started core to serve SOCKS5 on 127.0.0.1:10808.
#include <asio/awaitable.hpp>

#include <chrono>

#include "common/result.h"
#include "platform/platform.h"
#include "tunnel/control/core_watch.h"

namespace cn::tunnel {

// The core is serving when it is still running, 127.0.0.1:10808 answers the
// SOCKS5 greeting with 05 00, and the listening socket is the core's own.
// Polls with back-off up to `limit`. Fails with the Russian text for what
// happened: the core exited, another program holds the port, or time ran out.
asio::awaitable<cn::Result<std::monostate>> wait_until_serving(const platform::ProcessHandle& process,
                                                               const CoreWatch& watch,
                                                               std::chrono::milliseconds limit);

}  // namespace cn::tunnel
