#pragma once
// The per-user REALITY share link for a node.
#include <string>
#include <string_view>

#include "node.h"

namespace cn::service {

// Escapes every byte outside the URI unreserved set.
std::string percent_encode(std::string_view text);

std::string build_vless_link(std::string_view user_uuid, const Node& node);

}  // namespace cn::service
