// Host overhead of start_vpn with the core test double: time from the call to
// "VPN Started", beside its floor measured in the same run (the proxy tool
// runs plus one process start). Usage: bench_start_vpn [rounds]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "tunnel/control/tunnel.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace cn::tunnel;

namespace {

const char* kLink =
    "vless://2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d@127.0.0.1:443?sni=example.com"
    "&pbk=rsuMuhFfOSXp6BzBvZQj1Q6zARBn8APCQ3FVzcaIf34&sid=0123abcd&fp=chrome";

template <class T>
T run(Runtime& rt, asio::awaitable<T> task) {
    std::promise<T> done;
    auto body = [](asio::awaitable<T> t, std::promise<T>& p) -> asio::awaitable<void> {
        p.set_value(co_await std::move(t));
    };
    asio::co_spawn(rt.executor(), body(std::move(task), done), asio::detached);
    return done.get_future().get();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    char pattern[] = "/tmp/cn-bench-start-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "settings").c_str(), 1);
    ::setenv("CN_CORE_DOUBLE_RECORD", (dir / "record").c_str(), 1);
    fs::create_directories(dir / "bin");
    fs::copy_file(CN_CORE_DOUBLE_PATH, dir / "bin" / "xray");
    const TunnelEnv env{dir / "data", dir / "bin"};

    Runtime rt;
    VpnState state;
    std::vector<double> start_ms, tools_ms, spawn_ms, floor_ms;
    // The commands print their lines; keep them out of the figures.
    std::fflush(stdout);
    const int saved_stdout = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    for (int i = 0; i < rounds; ++i) {
        auto t = Clock::now();
        auto r = run(rt, start_vpn(env, state, kLink));
        start_ms.push_back(ms_since(t));
        if (!r) {
            std::fprintf(stderr, "start_vpn failed: %s\n", r.error().c_str());
            return 1;
        }
        run(rt, stop_vpn(state));

        // The floor, in start_vpn's own order: the process start, then the
        // tool runs while the new process comes up.
        asio::io_context io;
        t = Clock::now();
        auto p = cn::platform::start_side_process(io.get_executor(), dir / "bin" / "xray",
                                                  {"run", "-c", (dir / "data" / "config.json").string()});
        spawn_ms.push_back(ms_since(t));
        auto t_tools = Clock::now();
        for (const auto& tool : cn::platform::proxy_on_switch().runs) cn::platform::run_tool(tool);
        tools_ms.push_back(ms_since(t_tools));
        floor_ms.push_back(ms_since(t));
        if (p) std::move(p).value().handle.kill();
    }
    std::fflush(stdout);
    ::dup2(saved_stdout, 1);
    std::printf("start_vpn, %d rounds (no core held before each start):\n", rounds);
    std::printf("  call -> \"VPN Started\": median %.2f ms (min %.2f, max %.2f)\n", median(start_ms),
                 *std::min_element(start_ms.begin(), start_ms.end()), *std::max_element(start_ms.begin(), start_ms.end()));
    std::printf("  floor (one process start, then %zu x gsettings): median %.2f ms"
                " (process start %.2f ms, tool runs %.2f ms)\n",
                cn::platform::proxy_on_switch().runs.size(), median(floor_ms), median(spawn_ms), median(tools_ms));
    std::printf("  host overhead above the floor: %.2f ms (median difference)\n", median(start_ms) - median(floor_ms));
    fs::remove_all(dir);
    return 0;
}
