#pragma once
// Tunnel control as the host's command table uses it: start and stop the
// core, switch the system proxy, probe a server. Each command is a coroutine
// to be spawned on Runtime::executor().
#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/platform.h"
#include "tunnel/control/async_mutex.h"
#include "tunnel/control/runtime.h"
#include "tunnel/probe/ping_server.h"

namespace cn::tunnel {

// Where start_vpn writes config.json and where it finds the core.
struct TunnelEnv {
    std::filesystem::path data_folder;
    std::filesystem::path executable_folder;

    // The per-user data folder and the folder of the running executable.
    static TunnelEnv from_system();
};

// The host's one piece of shared tunnel state: the core it started, if any.
struct VpnState {
    AsyncMutex<std::optional<platform::ProcessHandle>> core_process;
};

// Replaces any running core by a new one configured from `vless_link`.
// Success: "VPN Started"; failure: the link error or a file/start error text.
asio::awaitable<cn::Result<std::string>> start_vpn(TunnelEnv env, VpnState& state, std::string vless_link);

// "VPN Stopped" when a core was held, "Already stopped" otherwise.
asio::awaitable<std::string> stop_vpn(VpnState& state);

// For the window-destroyed handler, after it has switched the proxy off:
// waits for the lock (so a start in progress finishes first), then kills and
// drops a held core. If it found one, a start may have switched the proxy
// back on meanwhile, so it runs the switch-off tools again, silently (the
// handler has already written its line).
asio::awaitable<void> terminate_held_core(VpnState& state);

// Switch the per-user system proxy to 127.0.0.1:10808 and back. They wait
// for the system tool, never fail, and write their line to standard output.
void enable_system_proxy();
void disable_system_proxy();

}  // namespace cn::tunnel
