#pragma once
// The core's local SOCKS endpoint: fixed in its configuration, and what the
// system proxy points at.
#include <cstdint>
#include <string>

namespace cn::app {

inline constexpr const char* kSocksHost = "127.0.0.1";
inline constexpr std::uint16_t kSocksPort = 10808;
inline constexpr const char* kSocksPortText = "10808";
// host:port, as the user reads it in messages.
inline const std::string kSocksEndpoint = std::string(kSocksHost) + ":" + kSocksPortText;

}  // namespace cn::app
