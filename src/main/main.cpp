// CorvaneNet host: start-up in a fixed order, then the window shell until
// the main window is gone.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "main/big_stack_thread.h"
#include "main/command_table.h"
#include "main/core_log_commands.h"
#include "main/host_context.h"
#include "main/host_events.h"
#include "main/login_start.h"
#include "main/open_file.h"
#include "main/open_url.h"
#include "main/open_url_command.h"
#include "main/page_scripts.h"
#include "main/settings_commands.h"
#include "main/app_commands.h"
#include "main/window_destroyed.h"
#include "main/window_shell.h"
#include "platform/platform.h"
#include "settings/settings_file.h"
#include "tunnel/control/tunnel.h"

namespace cn::bundle {
const Table& embedded_ui();
}
namespace cn::host {
const bundle::Table& embedded_icons();
}

namespace {

constexpr int kFatalStatus = 101;

[[noreturn]] void fatal(const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(kFatalStatus);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace cn;

    // 0. One instance per user. A second one would put the user's proxy back
    // under the first one's running tunnel and fight it for the core's port.
    static std::optional<platform::InstanceLock> instance;
    if (auto claimed = platform::claim_instance_lock(platform::data_folder()); !claimed) {
        // Without a usable data folder nothing can be saved either; run as before.
        std::fprintf(stderr, "instance lock unavailable: %s\n", claimed.error().c_str());
    } else if (!claimed.value()) {
        std::fprintf(stderr, "CorvaneNet уже запущен\n");
        host::present_running_instance();
        return 0;
    } else {
        instance = std::move(claimed).value();
    }

    // 1. The shell builder with its defaults.
    host::ShellBuilder builder;

    // The user's settings, read before the window opens.
    auto loaded = settings::load_settings(settings::settings_path(platform::data_folder()));
    for (const auto& line : loaded.complaints) std::fprintf(stderr, "%s\n", line.c_str());
    static settings::SettingsStore user_settings(settings::settings_path(platform::data_folder()),
                                                 std::move(loaded.settings));
    host::add_settings_commands(builder.dispatcher, user_settings);

    // Start at login and the tray follow the settings.
    host::follow_start_at_login(user_settings);
    builder.start_hidden = host::hidden_start_requested(argc, argv);
    builder.close_to_tray = [] { return user_settings.current().close_to_tray; };

    // 2. Shared host state, created empty and kept for the life of the process.
    // The runtime comes last so it is destroyed first: a command still
    // suspended when the close handler gave up waiting is destroyed with it,
    // and its lock guard and events must still find the state alive.
    static tunnel::VpnState state;
    static host::HostEvents events;
    static tunnel::Runtime runtime;
    builder.events = &events;

    // The core's output, kept for support in the data folder.
    state.core_log = std::make_shared<tunnel::CoreLog>(platform::data_folder());
    host::add_core_log_commands(builder.dispatcher, state.core_log, host::open_file);

    // 3. The open-URL facility with its link-click page script.
    host::add_open_url_command(builder.dispatcher, host::open_url);
    builder.page_scripts.emplace_back(host::kLinkClickScript);

    // 4. The side-process facility: the core is started by the host alone,
    // so its page commands exist only to be refused.
    host::add_refused_shell_commands(builder.dispatcher);

    // 5. The command table.
    host::add_command_table(builder.dispatcher, runtime, state, tunnel::TunnelEnv::from_system(), events,
                            [] { return user_settings.current().lan_bypass; },
                            [] {
                                const auto now = user_settings.current();
                                return host::ModeChoice{now.tunnel_mode == "device" ? tunnel::TunnelMode::device
                                                                                    : tunnel::TunnelMode::proxy,
                                                        now.kill_switch};
                            });

    // 6. The window-destroyed handler (also reached by SIGTERM, SIGINT and
    // SIGHUP).
    static bool core_wait_ran_out = false;
    builder.on_window_destroyed = [] { core_wait_ran_out = !host::on_window_destroyed(runtime, state); };

    // 7. The static context, built on its own 8 MiB thread.
    std::optional<Result<host::HostContext>> built;
    auto build = [&] { built.emplace(host::build_host_context(bundle::embedded_ui(), host::embedded_icons())); };
    if (!host::run_on_big_stack(build))
        fatal("unable to create thread with 8MiB stack");
    if (!built->ok()) fatal("creating the application context failed: " + built->error());

    // An earlier run that never switched the proxy off (crash, kill) left
    // the user's network pointing at us: mend that before the window shows.
    tunnel::recover_system_proxy();

    // 8. The window shell, until the window is gone.
    auto ran = host::run_window_shell(builder, built->value());
    if (!ran) fatal("running the application failed: " + ran.error());

    std::fflush(stdout);
    runtime.stop();
    runtime.join();
    // A start still running when the handler gave up waiting may have
    // switched the proxy on again; nothing runs any more now.
    if (core_wait_ran_out) tunnel::disable_system_proxy_silently();
    return 0;
}
