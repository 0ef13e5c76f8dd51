// Wall time of switching the proxy on (saving the user's settings first)
// and off (restoring them), in process, on the GSettings backend the
// environment picks; beside it, the three `gsettings set` runs the switch
// used to spawn. Run on a private store, e.g.
//   XDG_CONFIG_HOME=$(mktemp -d) GSETTINGS_BACKEND=keyfile bench_proxy_switch
//   ... GSETTINGS_BACKEND=dconf dbus-run-session -- bench_proxy_switch
// The switch lines go to standard output; the figures to standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tunnel/control/tunnel.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
    std::fprintf(stderr, "%-28s n=%zu  median %.2f ms  p90 %.2f ms  min %.2f ms  max %.2f ms\n", what,
                 samples.size(), at(0.5), at(0.9), samples.front(), samples.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
    if (!std::getenv("XDG_CONFIG_HOME") || !std::getenv("GSETTINGS_BACKEND")) {
        std::fprintf(stderr, "set XDG_CONFIG_HOME (private) and GSETTINGS_BACKEND first\n");
        return 2;
    }
    // An earlier proxy of the user's own, so every round saves and restores.
    std::system("gsettings set org.gnome.system.proxy mode auto; "
                "gsettings set org.gnome.system.proxy autoconfig-url 'http://wpad.example/proxy.pac'");
    std::vector<double> on, off, tool;
    for (int i = 0; i < rounds + 3; ++i) {
        auto start = Clock::now();
        auto enabled = cn::tunnel::enable_system_proxy();
        double on_ms = ms_since(start);
        if (!enabled) {
            std::fprintf(stderr, "%s\n", enabled.error().c_str());
            return 1;
        }
        start = Clock::now();
        cn::tunnel::disable_system_proxy();
        double off_ms = ms_since(start);
        if (i >= 3) {  // the first rounds load GIO's modules and schemas
            on.push_back(on_ms);
            off.push_back(off_ms);
        }
    }
    for (int i = 0; i < std::min(rounds, 30); ++i) {
        auto start = Clock::now();
        std::system("gsettings set org.gnome.system.proxy mode manual; "
                    "gsettings set org.gnome.system.proxy.socks host 127.0.0.1; "
                    "gsettings set org.gnome.system.proxy.socks port 10808");
        tool.push_back(ms_since(start));
    }
    std::fprintf(stderr, "backend %s\n", std::getenv("GSETTINGS_BACKEND"));
    report("on (save + ours)", on);
    report("off (restore + delete)", off);
    report("3 x gsettings set (old)", tool);
    return 0;
}
