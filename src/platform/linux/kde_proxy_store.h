#pragma once
// Plasma's proxy settings in kioslaverc, through KDE's own config tools.
#include <span>

#include "platform/platform.h"

namespace cn::platform::kde {

// Whether the desktop is KDE Plasma ($XDG_CURRENT_DESKTOP names KDE).
bool in_use();

struct Key {
    const char* name;  // our name for the setting
    const char* key;   // its key in the [Proxy Settings] group
};

// The values of `keys` in kioslaverc; none where the file has no entry.
cn::Result<ProxySettings> read(std::span<const Key> keys);

// Writes `changes` in order, then tells KIO's programs to read them again.
cn::Result<std::monostate> write(std::span<const Key> keys, const ProxySettings& changes);

}  // namespace cn::platform::kde
