#include "settings/settings_store.h"

namespace cn::settings {

SettingsStore::SettingsStore(std::filesystem::path path, Settings initial)
    : path_(std::move(path)), settings_(std::move(initial)) {}

Settings SettingsStore::current() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

cn::Result<Settings> SettingsStore::change(const Json& changes) {
    std::lock_guard lock(mutex_);
    auto next = apply_changes(settings_, changes);
    if (!next) return next;
    if (auto saved = save_settings(path_, next.value()); !saved)
        return cn::Error{saved.error()};
    settings_ = std::move(next).value();
    return settings_;
}

}  // namespace cn::settings
