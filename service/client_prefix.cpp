#include "client_prefix.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace cn::service {

std::string client_prefix(std::string_view address) {
    std::string text(address);
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        v4.s_addr &= htonl(0xffffff00u);
    } else if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            std::memcpy(&v4.s_addr, v6.s6_addr + 12, 4);
            v4.s_addr &= htonl(0xffffff00u);
        } else {
            std::memset(v6.s6_addr + 8, 0, 8);
            inet_ntop(AF_INET6, &v6, out, sizeof out);
            return std::string(out) + "/64";
        }
    } else {
        return text;
    }
    inet_ntop(AF_INET, &v4, out, sizeof out);
    return std::string(out) + "/24";
}

}  // namespace cn::service
