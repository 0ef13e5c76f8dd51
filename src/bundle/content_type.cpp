#include "content_type.h"

#include <array>
#include <utility>

namespace cn::bundle {

std::string_view content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"webp", "image/webp"},
        {"mp4", "video/mp4"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
    }};
    auto slash = key.rfind('/');
    auto base = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = base.rfind('.');
    if (dot != std::string_view::npos) {
        auto ext = base.substr(dot + 1);
        for (auto& [e, type] : kTypes)
            if (e == ext) return type;
    }
    return "application/octet-stream";
}

}  // namespace cn::bundle
