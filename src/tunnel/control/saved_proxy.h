#pragma once
// The user's own proxy settings as kept on disk while ours are on, and the
// changes that lead from one set of settings to another.
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/platform.h"

namespace cn::tunnel {

// JSON: {"settings":[[name, value or null], ...]} in the settings' order.
std::string encode_saved_proxy(const platform::ProxySettings& settings);
cn::Result<platform::ProxySettings> decode_saved_proxy(std::string_view text);

// Whether `saved` names only settings that `live` has, each once: a file
// that names others was not written by this program, and restoring it would
// fail every time.
cn::Result<std::monostate> check_saved_names(const platform::ProxySettings& saved,
                                             const platform::ProxySettings& live);

// The entries of `target` whose value differs from (or is missing in)
// `live`, in `target`'s order.
platform::ProxySettings proxy_changes(const platform::ProxySettings& live, const platform::ProxySettings& target);

}  // namespace cn::tunnel
