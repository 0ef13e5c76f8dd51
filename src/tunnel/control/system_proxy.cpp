// The system proxy switch: the platform's tool runs, then its line.
#include <cstdio>

#include "tunnel/control/tunnel.h"

namespace cn::tunnel {

namespace {
void apply(const platform::ProxySwitch& sw) {
    for (const auto& run : sw.runs) platform::run_tool(run);
    std::fwrite(sw.line.data(), 1, sw.line.size(), stdout);
    std::fflush(stdout);
}
}  // namespace

cn::Result<std::monostate> enable_system_proxy() {
    apply(platform::proxy_on_switch());
    return std::monostate{};
}
void disable_system_proxy() { apply(platform::proxy_off_switch()); }
void disable_system_proxy_silently() {
    for (const auto& run : platform::proxy_off_switch().runs) platform::run_tool(run);
}
void recover_system_proxy() {}

}  // namespace cn::tunnel
