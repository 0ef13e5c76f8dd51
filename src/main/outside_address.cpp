#include "main/outside_address.h"

#include "url/url.h"

namespace cn::host {

namespace {

bool command_line_safe(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
    return true;
}

}  // namespace

Result<std::string> outside_address(std::string_view text) {
    const Error refused{"Not allowed to open url " + std::string(text)};
    if (text.size() > kOutsideAddressLimit) return refused;
    auto parsed = url::parse(text);
    if (!parsed) return refused;
    const std::string& scheme = parsed->scheme();
    if (scheme == "http" || scheme == "https") {
        // The parser gives these a host always; a user name could pass for one.
        if (parsed->includes_credentials()) return refused;
    } else if (scheme == "mailto") {
        if (!parsed->has_opaque_path() || parsed->opaque_path()->empty() || parsed->query() || parsed->fragment())
            return refused;
    } else {
        return refused;
    }
    std::string href = parsed->href();
    if (href.size() > kOutsideAddressLimit || !command_line_safe(href)) return refused;
    return href;
}

}  // namespace cn::host
