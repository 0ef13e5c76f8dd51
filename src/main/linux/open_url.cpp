#include "main/open_url.h"

#include <gio/gio.h>

#include <array>
#include <string_view>

namespace cn::host {

Result<std::monostate> open_url(const std::string& url, const std::optional<std::string>& with) {
    GError* error = nullptr;
    if (with) {
        // Only well-known openers: `with` comes from the page and must not
        // name an arbitrary program.
        static constexpr std::array<std::string_view, 6> kOpeners{
            "firefox", "chromium", "google-chrome", "xdg-open", "gnome-open", "kde-open"};
        bool known = false;
        for (auto name : kOpeners) known = known || name == *with;
        if (!known) return Error{"unknown program to open with: " + *with};
        std::string program = *with;
        const char* argv[] = {program.c_str(), url.c_str(), nullptr};
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                           &error)) {
            std::string text = error->message;
            g_error_free(error);
            return Error{text};
        }
        return std::monostate{};
    }
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "cannot open " + url;
        if (error) g_error_free(error);
        return Error{text};
    }
    return std::monostate{};
}

}  // namespace cn::host
