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
    for (const auto& effect : effects_)
        if (auto done = effect(settings_, next.value()); !done) return cn::Error{done.error()};
    if (auto saved = save_settings(path_, next.value()); !saved)
        return cn::Error{saved.error()};
    settings_ = std::move(next).value();
    return settings_;
}

void SettingsStore::add_effect(Effect effect) {
    std::lock_guard lock(mutex_);
    effects_.push_back(std::move(effect));
}

}  // namespace cn::settings
