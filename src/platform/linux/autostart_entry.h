#pragma once
// The XDG autostart entry that starts the program with the user's session.
#include <filesystem>
#include <optional>
#include <string>

namespace cn::platform::linux_autostart {

// The entry's file name in the autostart folder.
std::string entry_file_name();

// The desktop entry for `program`, started hidden (kHiddenStartFlag).
// TryExec names the program too, so an entry left behind by a removed
// program is ignored by the session rather than failing at every login.
// None for a path no desktop entry can hold (a line break in it).
std::optional<std::string> entry_text(const std::filesystem::path& program);

}  // namespace cn::platform::linux_autostart
