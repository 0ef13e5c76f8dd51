#pragma once
// Per-client limits key on the network a caller sits in, not the exact
// address: one IPv6 /64 (or IPv4 /24) is one client, however many addresses
// it draws from.
#include <string>
#include <string_view>

namespace cn::service {

// "198.51.100.0/24", "2001:db8:1:2::/64"; an IPv4-mapped IPv6 address counts
// as IPv4. Anything that is not an address is its own key.
std::string client_prefix(std::string_view address);

// The share of connection slots: one IPv4 address (a whole office behind one
// NAT already shows as one) or one IPv6 /64 (what a single host is given).
// "198.51.100.7", "2001:db8:1:2::/64".
std::string connection_source(std::string_view address);

}  // namespace cn::service
