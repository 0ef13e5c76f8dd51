#pragma once
// TCP connect-time probe of a server.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "common/result.h"
#include "tunnel/control/runtime.h"

namespace cn::tunnel {

// Milliseconds (at least 1) to open a TCP connection to `ip`:`port`, within
// 2 seconds counted from before name resolution. Failures: "Timeout", or
// "Err: " and the description. Name lookups run on the runtime's blocking
// pool; everything else on the calling executor.
asio::awaitable<cn::Result<std::int64_t>> ping_server(Runtime& runtime, std::string ip, std::uint16_t port);

}  // namespace cn::tunnel
