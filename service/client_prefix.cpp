#include "client_prefix.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace cn::service {

namespace {
// The address with its IPv4 host bits past `v4_bits` cleared (and always
// those past /64 for IPv6), as "ADDRESS/BITS"; IPv4 at 32 bits has no suffix.
std::string prefix_of(std::string_view address, int v4_bits) {
    std::string text(address);
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4) != 1) {
        if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
        if (!IN6_IS_ADDR_V4MAPPED(&v6)) {
            std::memset(v6.s6_addr + 8, 0, 8);
            inet_ntop(AF_INET6, &v6, out, sizeof out);
            return std::string(out) + "/64";
        }
        std::memcpy(&v4.s_addr, v6.s6_addr + 12, 4);
    }
    std::uint32_t mask = v4_bits >= 32 ? 0xffffffffu : ~(0xffffffffu >> v4_bits);
    v4.s_addr &= htonl(mask);
    inet_ntop(AF_INET, &v4, out, sizeof out);
    return v4_bits >= 32 ? std::string(out) : std::string(out) + "/" + std::to_string(v4_bits);
}
}  // namespace

std::string client_prefix(std::string_view address) { return prefix_of(address, 24); }

std::string connection_source(std::string_view address) { return prefix_of(address, 32); }

}  // namespace cn::service
