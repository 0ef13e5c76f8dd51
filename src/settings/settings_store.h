#pragma once
// The settings of this run: loaded before the window opens, changed by the
// page's commands from any thread.
#include <filesystem>
#include <mutex>

#include "settings/settings_file.h"

namespace cn::settings {

class SettingsStore {
public:
    SettingsStore(std::filesystem::path path, Settings initial);

    Settings current() const;
    // Applies `changes`, writes the file, and only then takes them: a change
    // that cannot be saved is refused rather than lost at the next start.
    cn::Result<Settings> change(const Json& changes);

private:
    mutable std::mutex mutex_;
    std::filesystem::path path_;
    Settings settings_;
};

}  // namespace cn::settings
