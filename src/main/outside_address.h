#pragma once
// The address handed to the system to open outside the window: never the
// page's own text, but the URL parser's serialisation of it, and only of an
// http(s) address or a mail address without a query.
#include <string>
#include <string_view>

#include "common/result.h"

namespace cn::host {

// Longer addresses are refused: no link of ours comes near it, and a
// browser's command line has limits of its own.
inline constexpr std::size_t kOutsideAddressLimit = 2048;

// The re-serialised address, or the refusal "Not allowed to open url <text>".
// Refused: what does not parse; schemes other than http, https and mailto;
// credentials; a mailto with a query or fragment; anything longer than the
// limit; and a serialisation holding a character a command line could read
// as something else (space, control, quote, backslash, non-ASCII).
Result<std::string> outside_address(std::string_view text);

}  // namespace cn::host
