#include "app_commands.h"

#include "common/app_identity.h"

namespace cn::host {

static Handler constant(std::string value) {
    return [value = std::move(value)](const Json&, Reply reply) { reply(Json(value)); };
}

namespace {
constexpr std::string_view kNames[] = {"app.version", "app.name", "app.identifier", "app.shell_version"};
}  // namespace

std::span<const std::string_view> app_command_names() { return kNames; }

void add_app_commands(Dispatcher& dispatcher, std::string shell_version) {
    const std::string values[] = {app::kVersion, app::kProductName, app::kIdentifier, std::move(shell_version)};
    static_assert(std::size(kNames) == std::size(values));
    for (std::size_t i = 0; i < std::size(kNames); ++i) dispatcher.add_shell(std::string(kNames[i]), {}, constant(values[i]));
}

void add_refused_shell_commands(Dispatcher& dispatcher) {
    for (const char* name : {"window.set_size", "window.set_position", "window.set_title", "window.close",
                             "window.destroy", "window.minimize", "window.maximize", "window.unmaximize",
                             "window.hide", "window.show", "window.set_fullscreen", "window.set_resizable",
                             "window.set_always_on_top", "window.set_decorations", "window.set_focus",
                             "window.create", "opener.open_path", "shell.spawn",
                             "shell.execute", "shell.kill", "shell.stdin_write", "shell.open"}) {
        dispatcher.add_shell_refused(name);
    }
}

}  // namespace cn::host
