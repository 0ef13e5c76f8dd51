#pragma once
// The values a share link contributes to the core configuration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace cn::tunnel {

struct ShareLink {
    std::string id;       // user name as the URL serialises it
    std::string address;  // host as serialised for a non-special scheme
    std::uint16_t port = 443;
    std::string sni;
    std::string pbk;
    std::string sid;
    std::string fp = "chrome";
    std::string flow = "xtls-rprx-vision";
    std::string spx = "/";

    bool operator==(const ShareLink&) const = default;
};

// The fast path when it applies, else the full URL parser: same answers.
cn::Result<ShareLink> parse_share_link(std::string_view link);
// The general path: the URL Standard parser and form decoder.
cn::Result<ShareLink> parse_share_link_full(std::string_view link);
// The usual link shape read directly; nullopt where it does not apply (the
// full path then decides, the two messages included).
std::optional<ShareLink> parse_share_link_fast(std::string_view link);

// The configuration document for one link, in its fixed compact form.
std::string write_core_config(const ShareLink& link);

}  // namespace cn::tunnel
