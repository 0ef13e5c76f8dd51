#pragma once
// Reading the kernel's socket tables (/proc/net/tcp, /proc/net/tcp6). Pure.
#include <cstdint>
#include <string>

namespace cn::tunnel::device {

// Whether the table's text has a socket listening on `port` (any address).
bool listens_on(const std::string& proc_net_tcp, std::uint16_t port);

}  // namespace cn::tunnel::device
