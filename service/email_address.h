#pragma once
// The sign-in address: trimmed, lower-cased, and checked for the plain
// ASCII form that browsers' e-mail fields send (IDN domains arrive as
// punycode).
#include <optional>
#include <string>
#include <string_view>

namespace cn::service {

std::optional<std::string> normalize_email(std::string_view raw);

}  // namespace cn::service
