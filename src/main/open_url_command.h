#pragma once
// opener.open_url {url, with?}: opens an address with the system's default
// handler (or the named program), only for addresses in the opener's scope.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "main/dispatcher.h"

namespace cn::host {

using UrlLauncher =
    std::function<Result<std::monostate>(const std::string& url, const std::optional<std::string>& with)>;

inline constexpr std::string_view kOpenUrlCommand = "opener.open_url";

void add_open_url_command(Dispatcher& dispatcher, UrlLauncher launch);

}  // namespace cn::host
