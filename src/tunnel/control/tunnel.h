#pragma once
// Tunnel control as the host's command table uses it: start and stop the
// core, switch the system proxy, probe a server. Each command is a coroutine
// to be spawned on Runtime::executor().
#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"
#include "tunnel/control/async_mutex.h"
#include "tunnel/control/runtime.h"
#include "tunnel/probe/ping_server.h"
#include "common/socks_endpoint.h"

namespace cn::tunnel {

cn::Result<std::monostate> enable_system_proxy(bool lan_bypass);

// Where start_vpn writes config.json and where it finds the core.
struct TunnelEnv {
    std::filesystem::path data_folder;
    std::filesystem::path executable_folder;
    // The full-device mode's helper is started through this program (its
    // own path is the first argument); tests give a stand-in.
    std::filesystem::path pkexec = "/usr/bin/pkexec";
    // How start_vpn switches the system proxy on once the core serves; tests
    // give one that throws, which no real store can be made to do.
    std::function<cn::Result<std::monostate>(bool lan_bypass)> switch_proxy_on = enable_system_proxy;

    // The per-user data folder and the folder of the running executable.
    static TunnelEnv from_system();
};

// Where the core accepts SOCKS5 connections (fixed in its configuration).
using app::kSocksHost;
using app::kSocksPort;

// The node identity the page attached to a start: none, a number or a text.
using NodeId = std::variant<std::monostate, std::int64_t, std::string>;

class CoreWatch;
class CoreLog;
class HelperWatch;

// How the tunnel reaches programs: the per-user system proxy, or the whole
// device through the privileged helper's tun device ("Весь трафик").
enum class TunnelMode { proxy, device };
// "proxy" / "device", as settings and vpn_status spell them.
const char* mode_name(TunnelMode mode);

// A core this host started and still holds. In device mode the process is
// the helper (through pkexec), which runs the core.
struct HeldCore {
    platform::ProcessHandle process;
    std::shared_ptr<CoreWatch> watch;  // its output and exit, as they happen
    std::int64_t since_ms = 0;         // start time, ms since the Unix epoch
    NodeId node_id;
    TunnelMode mode = TunnelMode::proxy;
    // Device mode only: the helper's answers, and its kill switch.
    std::shared_ptr<HelperWatch> helper{};
    bool kill_switch = false;
    // The core is lost and the kill switch holds: nothing leaves the
    // machine until a disconnect or a new start.
    bool blocked = false;
    // The helper itself is gone and may have left its rules behind; ending
    // this session asks a new helper to take them down.
    bool helper_gone = false;
};

// What the host reports when the held core exits by itself.
struct CoreLoss {
    std::optional<int> exit_code;    // none when it was killed by a signal
    std::vector<std::string> lines;  // its last few output lines, oldest first
    std::string reason;              // Russian, for the user
    // Device mode with the kill switch: traffic stays blocked until the
    // user disconnects or connects again (the session is still held).
    bool blocked = false;
};

// The host's one piece of shared tunnel state: the core it started, if any.
struct VpnState {
    AsyncMutex<std::optional<HeldCore>> core_process;
    // Called after a held core exited by itself, its handle was dropped and
    // the proxy was switched off. Set once, before any command runs; called
    // on a worker thread.
    std::function<void(const CoreLoss&)> on_core_lost;
    // Where every core's output is kept, the share link and the user's id
    // hidden; none: nowhere. Set once, before any command runs.
    std::shared_ptr<CoreLog> core_log;
};

// Replaces any running core by a new one configured from `vless_link`, waits
// until it serves SOCKS5 on 127.0.0.1:10808 itself, then switches the proxy
// on. Success: "VPN Started"; failure: the link error, a file/start error
// text, or what went wrong with the core (it is then ended, the proxy left
// as it was).
// `lan_bypass` as for enable_system_proxy.
asio::awaitable<cn::Result<std::string>> start_vpn(TunnelEnv env, VpnState& state, std::string vless_link,
                                                   NodeId node_id = {}, bool lan_bypass = true);

// The full-device mode's choices for one start.
struct DeviceOptions {
    bool kill_switch = true;
    bool lan_allowed = true;
};

// start_vpn in device mode: replaces any running tunnel by one through the
// privileged helper, started as `env.pkexec HELPER` with HELPER beside the
// executable, and waits (through the administrator's password, if asked)
// for its "ready". Fails with a Russian text when pkexec or the helper is
// missing, the password was not given (pkexec's 126/127), the helper
// refused or its setup failed; nothing is left running or held then.
asio::awaitable<cn::Result<std::string>> start_device_vpn(TunnelEnv env, VpnState& state, std::string vless_link,
                                                          NodeId node_id, DeviceOptions options);

struct VpnStatus {
    bool running = false;
    std::optional<std::int64_t> since_ms;
    NodeId node_id;
    std::optional<TunnelMode> mode;  // of what runs; none when nothing does
    bool blocked = false;            // device mode: the core is lost, the kill switch holds
};

// Whether a core is held and still running, since when, and for which node.
// A device session whose core is lost while its kill switch holds still
// counts as running (blocked), so the user can disconnect it.
asio::awaitable<VpnStatus> vpn_status(VpnState& state);

// Milliseconds until host:port answered through the held core's SOCKS5
// endpoint (CONNECT, then a short HTTP request whose first answer byte proves
// the path), within 5 s; else a Russian failure text. Fails at once when no
// core is held.
asio::awaitable<cn::Result<std::int64_t>> tunnel_check(VpnState& state, std::string host, std::uint16_t port);

// Switches the proxy off, then ends a held core: "VPN Stopped" when a core
// was held, "Already stopped" otherwise. When the switch-off fails, the core
// keeps running (the proxy still points at it, so the user keeps a working
// network) and the failure text is returned.
asio::awaitable<cn::Result<std::string>> stop_vpn(VpnState& state);

// For the window-destroyed handler, after it has switched the proxy off:
// waits for the lock (so a start in progress finishes first), then kills a
// held core, waits (bounded) until it is gone and drops it. If it found one, a start may have switched the proxy
// back on meanwhile, so it runs the switch-off tools again, silently (the
// handler has already written its line).
asio::awaitable<void> terminate_held_core(VpnState& state);

// The per-user system proxy switch. Switching on first saves the user's own
// settings (unless the live ones are already ours), then points the proxy at
// 127.0.0.1:10808 and writes the "on" line; a failure of the system tool or
// settings store is returned with its own message and leaves the settings as
// they were. Switching off restores what was saved (with nothing saved, it
// switches off only settings that point at us, so a proxy of the user's own
// stays) and writes the "off" line. When the store refuses, it writes and
// returns "Не удалось выключить системный прокси: ..." instead and keeps the
// saved file for the next try. A saved file that is not a private regular
// file of the user's with valid contents is put aside as
// "proxy-saved.json.broken" (noted on standard error) and ours still go off.
cn::Result<std::monostate> enable_system_proxy(bool lan_bypass = true);
cn::Result<std::monostate> disable_system_proxy();
// The same switch-off without a standard-output line; failures go to
// standard error.
void disable_system_proxy_silently();
// At start-up, before the window: an earlier run that never switched off
// (crash, kill) left saved settings or a live proxy pointing at us; put the
// user's own settings back and write the "off" (or failure) line. Does
// nothing otherwise.
void recover_system_proxy();

}  // namespace cn::tunnel
