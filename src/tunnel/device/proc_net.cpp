#include "tunnel/device/proc_net.h"

#include <cstdio>
#include <sstream>

namespace cn::tunnel::device {

bool listens_on(const std::string& proc_net_tcp, std::uint16_t port) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::istringstream lines(proc_net_tcp);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        // "  sl  local_address rem_address   st ..."
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos || local.substr(colon) != wanted) continue;
        if (state == "0A") return true;  // TCP_LISTEN
    }
    return false;
}

}  // namespace cn::tunnel::device
