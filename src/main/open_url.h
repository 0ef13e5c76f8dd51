#pragma once
// Opens an address outside the window: the desktop's default handler, or one
// of a few well-known browsers named by `with`. One implementation per
// platform (linux/open_url.cpp here).
#include <optional>
#include <string>
#include <variant>

#include "common/result.h"

namespace cn::host {

Result<std::monostate> open_url(const std::string& url, const std::optional<std::string>& with);

}  // namespace cn::host
