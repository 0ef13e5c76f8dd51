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

// The per-user system proxy switch. Switching on first saves the user's own
// settings (unless the live ones are already ours), then points the proxy at
// 127.0.0.1:10808 and writes the "on" line; a failure of the system tool or
// settings store is returned with its own message and leaves the settings as
// they were. Switching off restores what was saved (with nothing saved, it
// switches off only settings that point at us, so a proxy of the user's own
// stays) and writes the "off" line; its failures go to standard error only.
cn::Result<std::monostate> enable_system_proxy();
void disable_system_proxy();
// The same switch-off without the standard-output line.
void disable_system_proxy_silently();
// At start-up, before the window: an earlier run that never switched off
// (crash, kill) left saved settings or a live proxy pointing at us; put the
// user's own settings back and write the "off" line. Does nothing otherwise.
void recover_system_proxy();

}  // namespace cn::tunnel
