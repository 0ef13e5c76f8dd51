#pragma once
// What the device helper sets up and takes down, as data: the names it owns,
// the `ip` argument vectors and the firewall table's text. Pure; the helper
// runs them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/config/share_link.h"
#include "tunnel/device/device_request.h"

namespace cn::tunnel::device {

// Everything below is found again by these names at the next start.
inline constexpr std::string_view kDeviceName = "cnvpn0";
inline constexpr std::uint32_t kRouteTable = 7311;
inline constexpr std::uint32_t kRulePriority = 7311;        // not fwmark -> our table
inline constexpr std::uint32_t kLanRulePriority = 7310;     // LAN stays on the main table
inline constexpr std::uint32_t kDnsRulePriority = 7309;     // ...but DNS never does
inline constexpr std::uint32_t kCoreMark = 0x2f1;           // the core's own sockets
inline constexpr std::string_view kFirewallTable = "corvanenet";  // family inet
inline constexpr std::string_view kDeviceAddress4 = "10.89.64.1/30";
inline constexpr std::string_view kDeviceAddress6 = "fd00:636e:7670::1/126";

using Argv = std::vector<std::string>;

// TCP that the routing sends into the device is turned by the kernel to the
// core's loopback listener: the kernel's own TCP then carries it, as on the
// SOCKS path, instead of the core's user-space stack behind the device. The
// rest (UDP) goes through the device.
struct Redirect {
    std::uint16_t port = 0;  // the core listens here on 127.0.0.1 (and ::1)
    bool ipv6 = true;        // ::1 is there
};

// Removes whatever a previous run left, by name; each may fail harmlessly
// when there is nothing to remove.
std::vector<Argv> cleanup_commands();
// While the core starts, before its device is routed to: the rules and the
// table's unreachable defaults, so nothing leaves around the tunnel while it
// comes up or after it dies.
std::vector<Argv> rule_commands(const DeviceRequest& request);
// Once the core's device is up: its addresses and the default routes.
std::vector<Argv> device_route_commands();

// Our nftables table, one atomic batch that also replaces a leftover table of
// the same name: the TCP redirect, and the kill switch when asked for.
std::string firewall_ruleset(const DeviceRequest& request, const Redirect& redirect);
std::string firewall_delete();

// The core's configuration for the device: a tun inbound with our device's
// name, the redirect's loopback listeners, the link's server as the outbound
// with its sockets marked.
std::string device_core_config(const cn::tunnel::ShareLink& link, std::string_view node, const Redirect& redirect);

}  // namespace cn::tunnel::device
