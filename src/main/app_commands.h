#pragma once
// The shell's application-information commands (the version query and kin).
#include <span>
#include <string>
#include <string_view>

#include "main/dispatcher.h"

namespace cn::host {

// `shell_version` is the web engine's version, answered by app.shell_version.
void add_app_commands(Dispatcher& dispatcher, std::string shell_version);
// The names add_app_commands adds.
std::span<const std::string_view> app_command_names();

// Commands the shell knows but the window grant never lets the page run.
void add_refused_shell_commands(Dispatcher& dispatcher);

}  // namespace cn::host
