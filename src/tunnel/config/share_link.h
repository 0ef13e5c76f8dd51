#pragma once
// The values a share link contributes to the core configuration.
#include <cstdint>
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
};

cn::Result<ShareLink> parse_share_link(std::string_view link);

// The configuration document for one link, in its fixed compact form.
std::string write_core_config(const ShareLink& link);

}  // namespace cn::tunnel
