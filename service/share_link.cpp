#include "share_link.h"

#include <cctype>

namespace cn::service {

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string build_vless_link(std::string_view user_uuid, const Node& node) {
    // An IPv6 literal needs its brackets to stay apart from the port.
    std::string host = node.ip_address.find(':') != std::string::npos ? "[" + node.ip_address + "]" : node.ip_address;
    std::string link = "vless://";
    link += percent_encode(user_uuid);
    link += "@" + host + ":" + std::to_string(node.port);
    link += "?encryption=none&flow=xtls-rprx-vision&security=reality";
    link += "&sni=" + percent_encode(node.sni);
    link += "&fp=chrome";
    link += "&pbk=" + percent_encode(node.public_key);
    link += "&sid=" + percent_encode(node.short_id);
    link += "&type=tcp#" + percent_encode(node.name);
    return link;
}

}  // namespace cn::service
