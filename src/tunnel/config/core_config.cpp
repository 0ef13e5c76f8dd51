#include "tunnel/config/core_config.h"

#include "tunnel/config/share_link.h"

namespace cn::tunnel {

cn::Result<std::string> build_core_config(std::string_view link) {
    auto parsed = parse_share_link(link);
    if (!parsed) return cn::Error{parsed.error()};
    // The core accepts port 0 and then reaches nothing: refuse it here.
    if (parsed.value().port == 0) return cn::Error{std::string(kInvalidUrlMessage)};
    return write_core_config(parsed.value());
}

}  // namespace cn::tunnel
