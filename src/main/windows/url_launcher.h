#pragma once
// Opens an address with the system's default handler (ShellExecuteW), or
// with one of a few well-known browsers.
#include <optional>
#include <string>
#include <variant>

#include "common/result.h"

namespace cn::host::win {

Result<std::monostate> launch_url(const std::string& url, const std::optional<std::string>& with);

}  // namespace cn::host::win
