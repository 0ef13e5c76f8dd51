#pragma once
// Share link ("vless://...") -> the core's configuration document.
#include <string>
#include <string_view>

#include "common/result.h"

namespace cn::tunnel {

inline constexpr std::string_view kInvalidUrlMessage = "Невалидный URL формат";
inline constexpr std::string_view kNotVlessMessage = "Поддерживаются только vless:// ссылки";

// The compact JSON text that config.json gets, or one of the two messages
// above. Pure: no I/O, no state.
cn::Result<std::string> build_core_config(std::string_view link);

}  // namespace cn::tunnel
