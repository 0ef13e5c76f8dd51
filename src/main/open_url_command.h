#pragma once
// opener.open_url {url, with?}: opens an address with the system's default
// handler (or the named program), only for addresses in the opener's scope.
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "main/dispatcher.h"

namespace cn::host {

using UrlLauncher =
    std::function<Result<std::monostate>(const std::string& url, const std::optional<std::string>& with)>;

void add_open_url_command(Dispatcher& dispatcher, UrlLauncher launch);

}  // namespace cn::host
