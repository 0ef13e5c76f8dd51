#pragma once
// The configuration document written through an nlohmann::json tree: the
// reference for the direct writer's bytes (tests and the fuzzer).
#include <string>

#include "tunnel/config/share_link.h"

namespace cn::test {

// Strings must be valid UTF-8 (nlohmann's strict mode throws otherwise).
std::string nlohmann_core_config(const cn::tunnel::ShareLink& link);

}  // namespace cn::test
