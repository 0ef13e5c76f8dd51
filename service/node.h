#pragma once
// One server location as the service keeps it: what the node list shows
// plus what a share link for it needs.
#include <cstdint>
#include <optional>
#include <string>

namespace cn::service {

struct Node {
    std::int64_t id = 0;
    std::string name;  // flag emoji first, then the display name
    std::string ip_address;
    std::string server_name;
    std::optional<std::string> img_url;
    int port = 443;
    std::string sni;
    std::string public_key;  // REALITY, base64url
    std::string short_id;    // REALITY, hex
};

}  // namespace cn::service
