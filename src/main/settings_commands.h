#pragma once
// The page's commands for the user's settings: get_settings, set_settings.
#include "main/dispatcher.h"
#include "settings/settings_store.h"

namespace cn::host {

// get_settings answers every setting as one object; set_settings takes
// `changes`, an object of settings to change, and answers them all as saved.
void add_settings_commands(Dispatcher& dispatcher, settings::SettingsStore& store);

}  // namespace cn::host
