#include "app_commands.h"

#include "common/app_identity.h"

namespace cn::host {

static Handler constant(std::string value) {
    return [value = std::move(value)](const Json&, Reply reply) { reply(Json(value)); };
}

void add_app_commands(Dispatcher& dispatcher, std::string shell_version) {
    dispatcher.add_shell("app.version", {}, constant(app::kVersion));
    dispatcher.add_shell("app.name", {}, constant(app::kProductName));
    dispatcher.add_shell("app.identifier", {}, constant(app::kIdentifier));
    dispatcher.add_shell("app.shell_version", {}, constant(std::move(shell_version)));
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
