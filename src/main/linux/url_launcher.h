#pragma once
// Opens an address with the desktop's default handler, or a named browser.
#include <optional>
#include <string>
#include <variant>

#include "common/result.h"

namespace cn::host::gtk {

Result<std::monostate> launch_url(const std::string& url, const std::optional<std::string>& with);

}  // namespace cn::host::gtk
