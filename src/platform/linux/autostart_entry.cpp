#include "platform/linux/autostart_entry.h"

#include "common/app_identity.h"
#include "platform/platform.h"

namespace cn::platform::linux_autostart {
namespace {

// A string value: backslashes doubled (the format's own escapes).
std::string string_value(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// One Exec argument, always quoted: inside the quotes ", `, $ and \ take a
// backslash, a literal % is written %%, and then the whole is a string value.
std::string exec_argument(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return string_value(quoted);
}

}  // namespace

std::string entry_file_name() { return std::string(app::kIdentifier) + ".desktop"; }

std::optional<std::string> entry_text(const std::filesystem::path& program) {
    const std::string path = program.string();
    if (path.find_first_of("\n\r") != std::string::npos || path.empty()) return std::nullopt;
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + std::string(app::kProductName) + "\n";
    text += "Comment=Start CorvaneNet when you log in\n";
    text += "Icon=" + std::string(app::kIdentifier) + "\n";
    text += "TryExec=" + string_value(path) + "\n";
    text += "Exec=" + exec_argument(path) + " " + std::string(kHiddenStartFlag) + "\n";
    text += "Terminal=false\n";
    text += "NoDisplay=true\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

}  // namespace cn::platform::linux_autostart
