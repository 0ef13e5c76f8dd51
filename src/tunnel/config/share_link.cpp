#include "tunnel/config/share_link.h"

#include "tunnel/config/core_config.h"
#include "url/url.h"

namespace cn::tunnel {

cn::Result<ShareLink> parse_share_link(std::string_view link) {
    if (auto fast = parse_share_link_fast(link)) return std::move(*fast);
    return parse_share_link_full(link);
}

cn::Result<ShareLink> parse_share_link_full(std::string_view link) {
    auto url = cn::url::parse(link);
    if (!url) return cn::Error{std::string(kInvalidUrlMessage)};
    if (url->scheme() != "vless") return cn::Error{std::string(kNotVlessMessage)};

    ShareLink result;
    result.id = url->username();
    result.address = url->hostname();
    if (url->port_value()) result.port = *url->port_value();

    // Repeated names: the last one wins, so plain assignment in link order.
    for (auto& [name, value] : cn::url::parse_form_urlencoded(url->query().value_or(""))) {
        if (name == "sni") {
            result.sni = std::move(value);
        } else if (name == "pbk") {
            result.pbk = std::move(value);
        } else if (name == "sid") {
            result.sid = std::move(value);
        } else if (name == "fp") {
            result.fp = std::move(value);
        } else if (name == "flow") {
            result.flow = std::move(value);
        } else if (name == "spx") {
            result.spx = std::move(value);
        }
    }
    return result;
}

}  // namespace cn::tunnel
