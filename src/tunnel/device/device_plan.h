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

// Removes whatever a previous run left, by name; each may fail harmlessly
// when there is nothing to remove.
std::vector<Argv> cleanup_commands();
// Before the core starts: the rules and the table's unreachable defaults, so
// nothing leaves around the tunnel while it comes up or after it dies.
std::vector<Argv> rule_commands(const DeviceRequest& request);
// Once the core's device is up: its addresses and the default routes.
std::vector<Argv> device_route_commands();

// The kill switch, one atomic nftables batch that also replaces a leftover
// table of the same name.
std::string firewall_ruleset(const DeviceRequest& request);
std::string firewall_delete();

// The core's configuration for the device: a tun inbound with our device's
// name, the link's server as the outbound with its sockets marked.
std::string device_core_config(const cn::tunnel::ShareLink& link, std::string_view node);

}  // namespace cn::tunnel::device
