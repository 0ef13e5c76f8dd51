#include "tunnel/device/device_plan.h"

#include <nlohmann/json.hpp>

namespace cn::tunnel::device {

namespace {

const std::string kDev(kDeviceName);
const std::string kTable = std::to_string(kRouteTable);
// Highest metric: the tunnel's default always wins while it exists, and this
// one is left when the core's device goes with its routes.
const std::string kLastMetric = "4294967295";

// Private and link-local ranges counted as the LAN.
constexpr std::string_view kLan4 = "10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16";
constexpr std::string_view kLan6 = "fe80::/10, fc00::/7";

}  // namespace

std::vector<Argv> cleanup_commands() {
    std::vector<Argv> out;
    for (const char* family : {"-4", "-6"}) {
        for (auto priority : {kDnsRulePriority, kDnsRulePriority, kLanRulePriority, kRulePriority})
            out.push_back({"ip", family, "rule", "del", "priority", std::to_string(priority)});
        // A flush leaves IPv6 unreachable routes; this one goes by name.
        out.push_back({"ip", family, "route", "del", "unreachable", "default", "metric", kLastMetric, "table", kTable});
        out.push_back({"ip", family, "route", "flush", "table", kTable});
    }
    out.push_back({"ip", "link", "del", kDev});
    return out;
}

std::vector<Argv> rule_commands(const DeviceRequest& request) {
    std::vector<Argv> out;
    for (const char* family : {"-4", "-6"}) {
        out.push_back({"ip", family, "route", "add", "unreachable", "default", "metric", kLastMetric, "table", kTable});
        if (request.lan_allowed) {
            // Specific routes (the LAN's) of the main table, never its default.
            out.push_back({"ip", family, "rule", "add", "priority", std::to_string(kLanRulePriority), "lookup", "main",
                           "suppress_prefixlength", "0"});
            for (const char* proto : {"udp", "tcp"})
                out.push_back({"ip", family, "rule", "add", "priority", std::to_string(kDnsRulePriority), "not",
                               "fwmark", std::to_string(kCoreMark), "ipproto", proto, "dport", "53", "table", kTable});
        }
        out.push_back({"ip", family, "rule", "add", "priority", std::to_string(kRulePriority), "not", "fwmark",
                       std::to_string(kCoreMark), "table", kTable});
    }
    return out;
}

std::vector<Argv> device_route_commands() {
    return {
        {"ip", "-4", "addr", "add", std::string(kDeviceAddress4), "dev", kDev},
        {"ip", "-6", "addr", "add", std::string(kDeviceAddress6), "dev", kDev, "nodad"},
        {"ip", "-4", "route", "add", "default", "dev", kDev, "metric", "0", "table", kTable},
        {"ip", "-6", "route", "add", "default", "dev", kDev, "metric", "0", "table", kTable},
    };
}

std::string firewall_delete() {
    const std::string table = "inet " + std::string(kFirewallTable);
    return "add table " + table + "\ndelete table " + table + "\n";
}

std::string firewall_ruleset(const DeviceRequest& request, const Redirect& redirect) {
    const std::string family = is_ipv6(request.node) ? "ip6" : "ip";
    const std::string port = std::to_string(request.port);
    std::string lan;
    if (request.lan_allowed) {
        lan = "    ip daddr { " + std::string(kLan4) + " } meta l4proto { tcp, udp } th dport 53 drop\n"
              "    ip6 daddr { " + std::string(kLan6) + " } meta l4proto { tcp, udp } th dport 53 drop\n"
              "    ip daddr { " + std::string(kLan4) + " } accept\n"
              "    ip6 daddr { " + std::string(kLan6) + " } accept\n";
    }
    std::string out = firewall_delete();
    // Only what the routing sent into the device: the core's own (marked)
    // traffic and the LAN's never get there.
    out += "table inet " + std::string(kFirewallTable) + " {\n"
           "  chain to_core {\n"
           "    type nat hook output priority -100; policy accept;\n"
           "    oifname \"" + kDev + "\"" + (redirect.ipv6 ? "" : " meta nfproto ipv4") +
           " meta l4proto tcp redirect to :" + std::to_string(redirect.port) + "\n"
           "  }\n";
    if (!request.kill_switch) return out + "}\n";
    out += "  chain output {\n"
           "    type filter hook output priority 0; policy drop;\n"
           "    oif \"lo\" accept\n"
           "    oifname \"" + kDev + "\" accept\n"
           "    meta mark " + std::to_string(kCoreMark) + " " + family + " daddr " + request.node +
           " meta l4proto tcp th dport " + port + " accept\n"
           "    udp sport 68 udp dport 67 accept\n"
           "    udp sport 546 udp dport 547 accept\n"
           "    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert, mld-listener-report, mld2-listener-report } accept\n" +
           lan +
           "  }\n"
           "  chain forward {\n"
           "    type filter hook forward priority 0; policy drop;\n"
           "    oifname \"" + kDev + "\" accept\n" +
           lan +
           "  }\n"
           "}\n";
    return out;
}

std::string device_core_config(const cn::tunnel::ShareLink& link, std::string_view node, const Redirect& redirect) {
    using nlohmann::json;
    json reality = {{"fingerprint", link.fp}, {"publicKey", link.pbk}, {"serverName", link.sni},
                    {"shortId", link.sid},    {"show", false},         {"spiderX", link.spx}};
    json vless = {
        {"protocol", "vless"},
        {"settings",
         {{"vnext",
           json::array({{{"address", std::string(node)},
                         {"port", link.port},
                         {"users", json::array({{{"encryption", "none"}, {"flow", link.flow}, {"id", link.id}}})}}})}}},
        {"streamSettings",
         {{"network", "tcp"}, {"security", "reality"}, {"realitySettings", reality}, {"sockopt", {{"mark", kCoreMark}}}}}};
    // A jumbo MTU for what still goes through the core's user-space stack
    // (UDP, forwarded TCP): a sixth of the packets, which roughly tripled the
    // TCP download rate over 1500 here. The device is virtual; what crosses
    // the wire is the core's own stream.
    json inbounds = json::array({{{"port", 0}, {"protocol", "tun"}, {"settings", {{"name", kDev}, {"MTU", 9000}}}}});
    for (const char* loopback : {"127.0.0.1", "::1"}) {
        if (std::string_view(loopback) == "::1" && !redirect.ipv6) continue;
        // The original destination comes from the kernel's redirect.
        inbounds.push_back({{"listen", loopback},
                            {"port", redirect.port},
                            {"protocol", "dokodemo-door"},
                            {"settings", {{"network", "tcp"}, {"followRedirect", true}}}});
    }
    json config = {{"log", {{"loglevel", "warning"}}}, {"inbounds", inbounds}, {"outbounds", json::array({vless})}};
    return config.dump();
}

}  // namespace cn::tunnel::device
