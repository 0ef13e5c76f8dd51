// A stand-in for the host around the proxy switch, so a test can switch in a
// process of its own, read its output byte for byte, and kill it.
//   on | on-without-lan-bypass | off | off-silently | recover | on-and-wait (switches on, then waits
//   to be killed)
#include <chrono>
#include <cstdio>
#include <thread>

#include "tunnel/control/tunnel.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string job = argv[1];
    if (job == "on" || job == "on-and-wait" || job == "on-without-lan-bypass") {
        auto on = cn::tunnel::enable_system_proxy(job != "on-without-lan-bypass");
        if (!on) {
            std::fprintf(stderr, "%s\n", on.error().c_str());
            return 1;
        }
        if (job == "on-and-wait") {
            std::fprintf(stderr, "waiting\n");
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
    } else if (job == "off") {
        cn::tunnel::disable_system_proxy();
    } else if (job == "off-silently") {
        cn::tunnel::disable_system_proxy_silently();
    } else if (job == "recover") {
        cn::tunnel::recover_system_proxy();
    } else {
        return 2;
    }
    return 0;
}
