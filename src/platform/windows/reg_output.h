#pragma once
// The value lines `reg query` prints.
#include <optional>
#include <string>
#include <string_view>

namespace cn::platform::win {

// The value `name` in `reg query <key>`'s output as "<type> <data>": a
// REG_DWORD's data in decimal (reg prints 0x..), other types as printed.
// None when the output has no such value.
std::optional<std::string> reg_value(std::string_view output, std::string_view name);

}  // namespace cn::platform::win
