#pragma once
// What the core log must never hold: the share link and the user's id. The
// core may print the id whole, in another letter case, or cut short (its
// "invalid UUID: ..." message), so pieces of it are hidden too.
#include <string>
#include <string_view>
#include <vector>

namespace cn::tunnel {

inline constexpr std::string_view kHiddenLink = "vless://[hidden]";
inline constexpr std::string_view kHiddenId = "[hidden id]";

// The texts to hide for one link: its user id as written in the link and
// percent-decoded. Empty when the link has no id.
std::vector<std::string> secrets_of_link(std::string_view vless_link);

// `line` with every "vless://" link (up to the next blank, quote or
// bracket), every UUID-shaped text and every run of at least
// kShortestSecretPiece characters found in one of `secrets` (letters
// compared without case) replaced.
inline constexpr std::size_t kShortestSecretPiece = 8;
std::string scrub_core_line(std::string_view line, const std::vector<std::string>& secrets);

}  // namespace cn::tunnel
