// start_vpn and stop_vpn: one core at a time, behind the VpnState lock.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "tunnel/config/core_config.h"
#include "tunnel/control/tunnel.h"

namespace cn::tunnel {

namespace {

constexpr const char* kCoreName = "xray";
constexpr const char* kConfigFile = "config.json";

std::string path_text(const std::filesystem::path& path) {
    auto utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// Kills the process at once (no waiting) and drops the handle, which closes
// our end of its standard input.
void terminate(std::optional<platform::ProcessHandle>& core) {
    core->kill();
    core.reset();
}

// Takes the core's output events one by one and drops them, so the core never
// stalls on a full pipe. Ends after the core has exited.
asio::awaitable<void> drain_output(platform::OutputEvents output) {
    for (;;) {
        auto event = co_await output.next();
        if (!event) break;
    }
}

}  // namespace

TunnelEnv TunnelEnv::from_system() { return {platform::data_folder(), platform::executable_folder()}; }

asio::awaitable<cn::Result<std::string>> start_vpn(TunnelEnv env, VpnState& state, std::string vless_link) {
    auto core = co_await state.core_process.lock();
    if (*core) {
        terminate(*core);
        disable_system_proxy();
    }

    auto config = build_core_config(vless_link);
    if (!config) co_return cn::Error{config.error()};

    const auto config_path = env.data_folder / kConfigFile;
    if (auto made = platform::create_folders(env.data_folder); !made) co_return cn::Error{made.error()};
    // It holds the user's id: private to the user, and never half written.
    if (auto written = platform::write_private_file(config_path, config.value()); !written)
        co_return cn::Error{written.error()};

    auto program = platform::resolve_side_executable(env.executable_folder, kCoreName);
    if (!program) co_return cn::Error{program.error()};
    auto io = co_await asio::this_coro::executor;
    auto started = platform::start_side_process(io, program.value(), {"run", "-c", path_text(config_path)});
    if (!started) co_return cn::Error{started.error()};
    platform::SideProcess process = std::move(started).value();

    *core = std::move(process.handle);
    if (auto on = enable_system_proxy(); !on) {
        terminate(*core);
        co_return cn::Error{on.error()};
    }
    asio::co_spawn(io, drain_output(std::move(process.output)), asio::detached);
    co_return std::string("VPN Started");
}

asio::awaitable<std::string> stop_vpn(VpnState& state) {
    auto core = co_await state.core_process.lock();
    disable_system_proxy();
    if (!*core) co_return std::string("Already stopped");
    terminate(*core);
    co_return std::string("VPN Stopped");
}

asio::awaitable<void> terminate_held_core(VpnState& state) {
    auto core = co_await state.core_process.lock();
    if (!*core) co_return;
    terminate(*core);
    // The caller has switched the proxy off and said so; a start that ended
    // while we waited for the lock may have switched it on again. Switch it
    // off once more without a second line.
    disable_system_proxy_silently();
}

}  // namespace cn::tunnel
