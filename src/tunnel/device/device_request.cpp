// Line format: the header, then "key value" lines in this order:
// action, user, node, port, mode, kill_switch, lan, link. A stop carries the
// header and action only.
#include "tunnel/device/device_request.h"

#include <arpa/inet.h>

#include <charconv>
#include <vector>

#include "tunnel/config/share_link.h"

namespace cn::tunnel::device {

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

template <class T>
bool parse_number(std::string_view text, T& out) {
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool parse_flag(std::string_view text, bool& out) {
    if (text == "on") out = true;
    else if (text == "off") out = false;
    else return false;
    return true;
}

cn::Error bad(std::string_view what) { return cn::Error{"malformed request: " + std::string(what)}; }

}  // namespace

cn::Result<std::string> canonical_address(std::string_view text) {
    const std::string copy(text);
    unsigned char bytes[16];
    char out[INET6_ADDRSTRLEN];
    if (copy.find(':') == std::string::npos) {
        if (::inet_pton(AF_INET, copy.c_str(), bytes) == 1) return std::string(::inet_ntop(AF_INET, bytes, out, sizeof out));
    } else if (::inet_pton(AF_INET6, copy.c_str(), bytes) == 1) {
        return std::string(::inet_ntop(AF_INET6, bytes, out, sizeof out));
    }
    return cn::Error{"not an IP address: " + copy};
}

bool is_ipv6(std::string_view canonical) { return canonical.find(':') != std::string_view::npos; }

std::string write_request(const DeviceRequest& r) {
    std::string out(kRequestHeader);
    out += '\n';
    if (r.action == Action::stop) return out + "action stop\n\n";
    out += "action start\nuser " + std::to_string(r.user) + "\nnode " + r.node + "\nport " + std::to_string(r.port) +
           "\nmode device\nkill_switch " + (r.kill_switch ? "on" : "off") + "\nlan " + (r.lan_allowed ? "on" : "off") +
           "\nlink " + r.link + "\n\n";
    return out;
}

cn::Result<DeviceRequest> parse_request(std::string_view text) {
    if (text.size() > kMaxRequestBytes) return bad("too long");
    for (unsigned char ch : text)
        if (ch < 0x20 && ch != '\n') return bad("control character");
    auto lines = split_lines(text);
    if (lines.empty() || lines[0] != kRequestHeader) return bad("unknown header");
    static constexpr std::string_view kKeys[] = {"action", "user", "node", "port", "mode", "kill_switch", "lan", "link"};
    std::vector<std::string_view> values;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (i - 1 >= std::size(kKeys)) return bad("unexpected line");
        const auto key = kKeys[i - 1];
        const auto line = lines[i];
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ')
            return bad("expected " + std::string(key));
        values.push_back(line.substr(key.size() + 1));
    }
    if (values.empty()) return bad("expected action");

    DeviceRequest r;
    if (values[0] == "stop") {
        if (values.size() != 1) return bad("a stop carries nothing else");
        r.action = Action::stop;
        return r;
    }
    if (values[0] != "start") return bad("unknown action");
    if (values.size() != std::size(kKeys)) return bad("missing lines");
    if (!parse_number(values[1], r.user)) return bad("user is not a uid");
    if (r.user == 0) return bad("the core never runs as root");
    auto node = canonical_address(values[2]);
    if (!node) return bad(node.error());
    r.node = node.value();
    if (!parse_number(values[3], r.port) || r.port == 0) return bad("port out of range");
    if (values[4] != "device") return bad("unknown mode");
    if (!parse_flag(values[5], r.kill_switch)) return bad("kill_switch is neither on nor off");
    if (!parse_flag(values[6], r.lan_allowed)) return bad("lan is neither on nor off");
    r.link = std::string(values[7]);
    auto link = cn::tunnel::parse_share_link(r.link);
    if (!link) return bad("link: " + link.error());
    if (link.value().port != r.port) return bad("the link's port is not the node's port");
    auto link_node = canonical_address(link.value().address);
    if (link_node && link_node.value() != r.node) return bad("the link's address is not the node");
    return r;
}

}  // namespace cn::tunnel::device
