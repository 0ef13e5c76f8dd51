#pragma once
// The settings file in the data folder: read once before the window opens,
// replaced atomically on every change.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "settings/settings.h"

namespace cn::settings {

// "settings.json" in `data_folder`.
std::filesystem::path settings_path(const std::filesystem::path& data_folder);
// Where a damaged file is kept aside: the path with ".broken" appended.
std::filesystem::path broken_path(const std::filesystem::path& path);

struct Loaded {
    Settings settings;
    // One line each, for standard error: what was wrong and what was done.
    std::vector<std::string> complaints;
};

// A missing file gives the defaults quietly. A damaged one (unreadable, not
// a JSON object) gives the defaults and is moved to broken_path(), replacing
// an older one there; settings of the wrong type keep their default.
Loaded load_settings(const std::filesystem::path& path);

// Replaces the file atomically, private to the user. Errors as
// platform::os_error_text.
cn::Result<std::monostate> save_settings(const std::filesystem::path& path, const Settings& settings);

}  // namespace cn::settings
