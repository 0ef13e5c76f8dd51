// start_vpn against its floor, and core death -> proxy off.
//  - call -> "VPN Started", beside the floor measured alone in the same run:
//    the core's own time from exec to answering SOCKS5 on 127.0.0.1:10808,
//    plus one switch of the proxy;
//  - a held core killed from outside -> the proxy switched off and the loss
//    reported.
// Usage: bench_start_vpn [rounds] [core]   (core: default the test double;
// pass the real Xray core for the figures that matter). Uses the real
// 127.0.0.1:10808: run it alone, or inside `unshare -n`.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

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

asio::awaitable<long> held_pid(VpnState& state) {
    auto core = co_await state.core_process.lock();
    co_return *core ? static_cast<long>((*core)->process.id()) : -1L;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

bool socks_answers() {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    asio::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), 10808}, ec);
    if (ec) return false;
    const unsigned char greeting[] = {0x05, 0x01, 0x00};
    asio::write(s, asio::buffer(greeting), ec);
    unsigned char reply[2] = {};
    asio::read(s, asio::buffer(reply), ec);
    return !ec && reply[0] == 5 && reply[1] == 0;
}

void print(const char* what, const std::vector<double>& v) {
    std::printf("  %-44s median %8.2f ms (min %.2f, max %.2f)\n", what, median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    const fs::path core = argc > 2 ? fs::path(argv[2]) : fs::path(CN_CORE_DOUBLE_PATH);
    char pattern[] = "/tmp/cn-bench-start-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "settings").c_str(), 1);
    // The core double's settings, beside its config (the host gives the core
    // an empty environment).
    fs::create_directories(dir / "data");
    std::ofstream(dir / "data" / "core_double.env") << "CN_CORE_DOUBLE_RECORD=" << (dir / "record").string() << "\n";
    fs::create_directories(dir / "bin");
    fs::copy_file(core, dir / "bin" / "xray");
    const TunnelEnv env{dir / "data", dir / "bin"};

    Runtime rt;
    VpnState state;
    std::promise<Clock::time_point>* lost = nullptr;
    state.on_core_lost = [&lost](const CoreLoss&) {
        if (lost) lost->set_value(Clock::now());
    };
    std::vector<double> start_ms, serve_ms, switch_ms, floor_ms, loss_ms;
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
            ::dup2(saved_stdout, 1);
            std::fprintf(stderr, "start_vpn failed: %s\n", r.error().c_str());
            return 1;
        }

        // Core death -> proxy off and the loss reported.
        std::promise<Clock::time_point> reported;
        lost = &reported;
        const long pid = run(rt, held_pid(state));
        const auto killed = Clock::now();
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        const auto at = reported.get_future().get();
        lost = nullptr;
        loss_ms.push_back(std::chrono::duration<double, std::milli>(at - killed).count());

        // The floor, measured alone: exec until the core answers SOCKS5
        // (polled every 0.2 ms), then one switch of the proxy.
        asio::io_context io;
        t = Clock::now();
        auto p = cn::platform::start_side_process(io.get_executor(), dir / "bin" / "xray",
                                                  {"run", "-c", (dir / "data" / "config.json").string()});
        while (!socks_answers()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        serve_ms.push_back(ms_since(t));
        auto t_switch = Clock::now();
        (void)enable_system_proxy();
        switch_ms.push_back(ms_since(t_switch));
        floor_ms.push_back(ms_since(t));
        disable_system_proxy_silently();
        if (p) {
            auto process = std::move(p).value();
            process.handle.kill();
            while (socks_answers()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::fflush(stdout);
    ::dup2(saved_stdout, 1);
    std::printf("start_vpn with %s, %d rounds (no core held before each start):\n", core.c_str(), rounds);
    print("call -> \"VPN Started\":", start_ms);
    print("floor: exec -> serving SOCKS5 + proxy switch:", floor_ms);
    print("  of which exec -> serving SOCKS5:", serve_ms);
    print("  of which the proxy switch:", switch_ms);
    std::printf("  ratio of medians: %.2f x the floor\n", median(start_ms) / median(floor_ms));
    print("core killed -> proxy off, loss reported:", loss_ms);
    fs::remove_all(dir);
    return 0;
}
