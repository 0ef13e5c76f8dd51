// start_vpn, stop_vpn and vpn_status: one core at a time, behind the
// VpnState lock.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <chrono>
#include <exception>

#include "tunnel/config/core_config.h"
#include "tunnel/control/core_log_scrub.h"
#include "tunnel/control/core_ready.h"
#include "tunnel/control/core_watch.h"
#include "tunnel/control/device_session.h"
#include "tunnel/control/tunnel.h"

namespace cn::tunnel {

namespace {

constexpr const char* kCoreName = "xray";
constexpr const char* kConfigFile = "config.json";
// The real core serves within about 0.1 s here; the bound leaves room for a
// slow, loaded machine.
constexpr auto kReadyLimit = std::chrono::seconds(10);

std::string path_text(const std::filesystem::path& path) {
    auto utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

asio::awaitable<void> end_held(std::optional<HeldCore>& core) {
    if (core->mode == TunnelMode::device) co_await end_device_session(*core);
    else co_await end_core(core->process, *core->watch);
    core.reset();
}

asio::awaitable<void> end_held_for_new_start(std::optional<HeldCore>& core) {
    if (!core) co_return;
    const bool was_proxy = core->mode == TunnelMode::proxy;
    co_await end_held(core);
    if (was_proxy) (void)disable_system_proxy();
}

const char* mode_name(TunnelMode mode) { return mode == TunnelMode::device ? "device" : "proxy"; }

TunnelEnv TunnelEnv::from_system() { return {platform::data_folder(), platform::executable_folder()}; }

asio::awaitable<cn::Result<std::string>> start_vpn(TunnelEnv env, VpnState& state, std::string vless_link,
                                                   NodeId node_id, bool lan_bypass) {
    auto core = co_await state.core_process.lock();
    co_await end_held_for_new_start(*core);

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
    const std::int64_t since = now_ms();
    auto started = platform::start_side_process(io, program.value(), {"run", "-c", path_text(config_path)});
    if (!started) co_return cn::Error{started.error()};
    platform::SideProcess process = std::move(started).value();
    auto watch = std::make_shared<CoreWatch>();
    asio::co_spawn(io, follow_core(std::move(process.output), watch, state, state.core_log, secrets_of_link(vless_link)),
                   asio::detached);

    if (auto serving = co_await wait_until_serving(process.handle, *watch, kReadyLimit); !serving) {
        co_await end_core(process.handle, *watch);
        co_return cn::Error{serving.error()};
    }

    HeldCore held{std::move(process.handle), watch, since, std::move(node_id)};
    core->emplace(std::move(held));
    cn::Result<std::monostate> on = std::monostate{};
    try {
        on = env.switch_proxy_on(lan_bypass);
    } catch (const std::exception& e) {
        // Part of the switch may have gone through: put the user's back.
        disable_system_proxy_silently();
        on = cn::Error{std::string("Не удалось включить системный прокси: ") + e.what()};
    }
    if (!on) {
        co_await end_held(*core);
        co_return cn::Error{on.error()};
    }
    co_return std::string("VPN Started");
}

asio::awaitable<cn::Result<std::string>> stop_vpn(VpnState& state) {
    auto core = co_await state.core_process.lock();
    // The device mode never switched the proxy on.
    if (!*core || (*core)->mode == TunnelMode::proxy)
        if (auto off = disable_system_proxy(); !off) co_return cn::Error{off.error()};
    if (!*core) co_return std::string("Already stopped");
    co_await end_held(*core);
    co_return std::string("VPN Stopped");
}

asio::awaitable<VpnStatus> vpn_status(VpnState& state) {
    auto core = co_await state.core_process.lock();
    VpnStatus status;
    if (*core && (!(*core)->watch->exited() || (*core)->blocked)) {
        status.running = true;
        status.since_ms = (*core)->since_ms;
        status.node_id = (*core)->node_id;
        status.mode = (*core)->mode;
        status.blocked = (*core)->blocked;
    }
    co_return status;
}

asio::awaitable<void> terminate_held_core(VpnState& state) {
    auto core = co_await state.core_process.lock();
    if (!*core) co_return;
    co_await end_held(*core);
    // The caller has switched the proxy off and said so; a start that ended
    // while we waited for the lock may have switched it on again. Switch it
    // off once more without a second line.
    disable_system_proxy_silently();
}

}  // namespace cn::tunnel
