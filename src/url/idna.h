#pragma once
// Unicode ToASCII (UTS #46) as the URL parser's host step needs it. One
// implementation per platform (ICU elsewhere, the system's IDN calls on
// Windows); the URL-specific rules around it (ASCII shortcut, the newer
// UTS #46 rules of idna_rules.h, forbidden domain code points) live in
// host.cpp so every platform shares them.
#include <optional>
#include <string>
#include <string_view>

namespace cn::url {

// Runs Unicode ToASCII on `domain` (UTF-8, scalar values only) with
// CheckHyphens = be_strict, CheckBidi = true, CheckJoiners = true,
// UseSTD3ASCIIRules = be_strict, Transitional_Processing = false,
// VerifyDnsLength = be_strict, IgnoreInvalidPunycode = false.
// Returns the ASCII result, or nullopt when any error was recorded.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace cn::url
