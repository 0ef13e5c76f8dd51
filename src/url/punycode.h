#pragma once
// Punycode (RFC 3492) for IDNA labels, without the "xn--" prefix.
#include <optional>
#include <string>
#include <string_view>

namespace cn::url {

// nullopt on overflow.
std::optional<std::string> punycode_encode(std::u32string_view input);
// nullopt for text that is not valid Punycode or decodes to a value that is
// not a Unicode scalar value.
std::optional<std::u32string> punycode_decode(std::string_view input);

}  // namespace cn::url
