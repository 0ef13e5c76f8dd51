#pragma once
// The one request the user's host sends the privileged device helper, and
// the helper's answers. Plain lines, fixed keys in a fixed order; nothing in
// it is a command, a path or configuration text.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace cn::tunnel::device {

inline constexpr std::string_view kRequestHeader = "corvanenet-device 1";
// A request never needs more; a longer one is refused unread.
inline constexpr std::size_t kMaxRequestBytes = 4096;

enum class Action { start, stop };

struct DeviceRequest {
    Action action = Action::start;
    std::uint32_t user = 0;    // the uid the host runs as
    std::string node;          // the server's IP address, as a literal
    std::uint16_t port = 0;    // the server's port
    bool kill_switch = true;
    bool lan_allowed = false;
    std::string link;          // the server's vless:// share link

    bool operator==(const DeviceRequest&) const = default;
};

// The request as the host writes it, ending with an empty line.
std::string write_request(const DeviceRequest& request);
// Reads and validates one request (its text up to, not including, the
// empty line). The error names the first thing wrong.
cn::Result<DeviceRequest> parse_request(std::string_view text);

// Canonical text of an IPv4 or IPv6 literal, or an error.
cn::Result<std::string> canonical_address(std::string_view text);
bool is_ipv6(std::string_view canonical);

}  // namespace cn::tunnel::device
