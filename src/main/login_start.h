#pragma once
// Start at login follows the user's setting.
#include "settings/settings_store.h"

namespace cn::host {

// Brings the session's start entry in line with the setting now (the
// program may have moved since it was made), then makes or removes it as
// the page changes the setting; a change the system refuses is refused.
// A failure now is a line on standard error.
void follow_start_at_login(settings::SettingsStore& store);

// Whether the command line asks for a hidden start (kHiddenStartFlag).
bool hidden_start_requested(int argc, const char* const* argv);

}  // namespace cn::host
