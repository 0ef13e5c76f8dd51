#pragma once
#include <string>
#include <string_view>

namespace cn::service {

// 127.0.0.0/8, ::1 or "localhost".
bool is_loopback_host(const std::string& host);

// A Host header naming a loopback host, with or without a port
// ("127.0.0.1:8787", "localhost", "[::1]:8787").
bool is_loopback_authority(std::string_view authority);

}  // namespace cn::service
