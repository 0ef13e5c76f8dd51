// Start at login on Linux: an XDG autostart entry in the user's config folder.
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/linux/autostart_entry.h"
#include "platform/platform.h"

namespace cn::platform {
namespace {

// $XDG_CONFIG_HOME/autostart: the data folder's parent is that config folder.
std::filesystem::path autostart_folder() { return data_folder().parent_path() / "autostart"; }

}  // namespace

cn::Result<std::monostate> set_start_at_login(bool on) {
    const auto entry = autostart_folder() / linux_autostart::entry_file_name();
    std::error_code ec;
    if (!on) {
        std::filesystem::remove(entry, ec);
        if (ec) return cn::Error{os_error_text(ec.value())};
        return std::monostate{};
    }
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return cn::Error{os_error_text(ec.value())};
    auto text = linux_autostart::entry_text(program);
    if (!text) return cn::Error{"the program's path cannot be written in an autostart entry: " + program.string()};
    // Made with the usual mode if missing: the folder is the session's, not ours.
    std::filesystem::create_directories(autostart_folder(), ec);
    if (ec) return cn::Error{os_error_text(ec.value())};
    return write_private_file(entry, *text);
}

}  // namespace cn::platform
