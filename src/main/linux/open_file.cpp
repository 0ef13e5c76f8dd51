#include "main/open_file.h"

#include <gio/gio.h>

namespace cn::host {

Result<std::monostate> open_file(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        std::string text = error ? error->message : "cannot name " + path.string();
        if (error) g_error_free(error);
        return Error{text};
    }
    const bool opened = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!opened) {
        std::string text = error ? error->message : "cannot open " + path.string();
        if (error) g_error_free(error);
        return Error{text};
    }
    return std::monostate{};
}

}  // namespace cn::host
