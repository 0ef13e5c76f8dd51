#pragma once
// GNOME's proxy settings, read and written in this process through GIO's
// GSettings, with the same backend other programs use.
#include <span>

#include "platform/platform.h"

namespace cn::platform::gsettings {

// One setting: our name for it, and where GSettings keeps it.
struct Key {
    const char* name;
    const char* schema;
    const char* key;
};

// The user's own values of `keys` (none where the schema's default applies),
// as GVariant text the way `gsettings get` prints it.
cn::Result<ProxySettings> read(std::span<const Key> keys);

// Writes `changes` (names from `keys`) one by one in order, then waits until
// the backend holds them where other processes read.
cn::Result<std::monostate> write(std::span<const Key> keys, const ProxySettings& changes);

}  // namespace cn::platform::gsettings
