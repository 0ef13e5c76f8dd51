#pragma once
// The settings of this run: loaded before the window opens, changed by the
// page's commands from any thread.
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "settings/settings_file.h"

namespace cn::settings {

class SettingsStore {
public:
    SettingsStore(std::filesystem::path path, Settings initial);

    Settings current() const;
    // Applies `changes`, writes the file, and only then takes them: a change
    // that cannot be saved is refused rather than lost at the next start.
    cn::Result<Settings> change(const Json& changes);

    // What a change must do outside the file (an autostart entry), run
    // before it is saved; a failure refuses the change. Added before the
    // page can make changes.
    using Effect = std::function<cn::Result<std::monostate>(const Settings& before, const Settings& after)>;
    void add_effect(Effect effect);

private:
    mutable std::mutex mutex_;
    std::filesystem::path path_;
    Settings settings_;
    std::vector<Effect> effects_;
};

}  // namespace cn::settings
