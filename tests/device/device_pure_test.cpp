// The device helper's request, and the plan it carries out, checked as data.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <sstream>

#include "tunnel/config/share_link.h"
#include "tunnel/device/device_plan.h"
#include "tunnel/device/device_request.h"
#include "tunnel/device/ip_batch.h"
#include "tunnel/device/proc_net.h"

using namespace cn::tunnel::device;

namespace {

// The address and port here must stay equal to node and port in start_request, because
// parse_request refuses a link that points anywhere else. Change one and the other has to follow.
const std::string kLink =
    "vless://11111111-2222-3333-4444-555555555555@203.0.113.7:443?encryption=none&flow=xtls-rprx-vision"
    "&security=reality&sni=example.com&fp=chrome&pbk=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA&sid=0123abcd&type=tcp#n";

// Port first, then whether IPv6 is redirected too. With true the core config gets a loopback
// listener per family and the firewall rule covers both.
const Redirect kRedirect{41234, true};

// The valid start that the refusal cases are cut from. The action is left at its default, so that
// default has to be a start; only the stop case sets it.
DeviceRequest start_request() {
    DeviceRequest r;
    r.user = 1000;
    r.node = "203.0.113.7";
    r.port = 443;
    r.kill_switch = true;
    r.lan_allowed = false;
    r.link = kLink;
    return r;
}

// The request text with one line replaced (by its key), as a host might
// get it wrong or an attacker might try.
std::string with_line(const std::string& key, const std::string& line) {
    // key must name a line after the header: the search wants a newline before it and a space
    // after it, so "port" can't match inside another line.
    auto text = write_request(start_request());
    text.resize(text.size() - 1);  // parse_request gets the text before the empty line
    auto at = text.find("\n" + key + " ");
    // Starts one past the newline found above, so this is the end of the same line. Only the last
    // newline of the request was dropped, so link, the last line, still has one to find.
    auto end = text.find('\n', at + 1);
    // Both newlines around the old line are kept. For key "port", "\nport 443\n" becomes "\nport
    // 0\n" and the other lines stay as written.
    return text.substr(0, at + 1) + line + text.substr(end);
}

// A request as parse_request takes it: write_request ends with an empty line that tells the reader
// to stop, and its newline is cut off here.
std::string body(const DeviceRequest& r) {
    auto text = write_request(r);
    return text.substr(0, text.size() - 1);
}

}  // namespace

TEST(DeviceRequest, WrittenRequestsReadBackTheSame) {
    // This one has both switches the other way round from start_request, so a parser that ignores
    // or swaps them can't give back both requests.
    auto lan = start_request();
    lan.lan_allowed = true;
    lan.kill_switch = false;
    // A stop is refused if it carries more than its action, so it compares equal only if both
    // sides leave the remaining fields at their defaults.
    DeviceRequest stop;
    stop.action = Action::stop;
    for (const auto& r : {start_request(), lan, stop}) {
        auto parsed = parse_request(body(r));
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed.value(), r);
    }
}

TEST(DeviceRequest, RefusesWhatIsNotOneFixedRequest) {
    // Most cases change one thing in this valid text, so the error can be tied to that change. The
    // expected words also fix the order of checks: an overlong text is reported as "too long" and
    // a trailing carriage return as "control character", not as a bad line or mode.
    const std::string start = body(start_request());
    struct Case {
        std::string text, error;
    } cases[] = {
        {"", "unknown header"},
        {"corvanenet-device 2\naction stop", "unknown header"},
        {"corvanenet-device 1", "expected action"},
        {"corvanenet-device 1\naction reboot", "unknown action"},
        {"corvanenet-device 1\naction stop\nuser 1000", "a stop carries nothing else"},
        {start + "\nextra 1", "unexpected line"},
        {start.substr(0, start.find("\nlink")), "missing lines"},
        {with_line("user", "user 0"), "never runs as root"},
        {with_line("user", "user -1"), "user is not a uid"},
        {with_line("user", "user 01000"), "user is not a uid"},
        {with_line("user", "uid 1000"), "expected user"},
        {with_line("node", "node example.com"), "not an IP address"},
        {with_line("node", "node 203.0.113.7; ip link del eth0"), "not an IP address"},
        {with_line("node", "node 203.0.113.8"), "the link's address is not the node"},
        {with_line("port", "port 0"), "port out of range"},
        {with_line("port", "port 65536"), "port out of range"},
        {with_line("port", "port 8443"), "the link's port is not the node's port"},
        {with_line("mode", "mode proxy"), "unknown mode"},
        {with_line("kill_switch", "kill_switch yes"), "neither on nor off"},
        {with_line("lan", "lan 1"), "neither on nor off"},
        {with_line("link", "link /etc/shadow"), "link:"},
        {with_line("link", "link {\"inbounds\":[]}"), "link:"},
        {with_line("mode", "mode device\r"), "control character"},
        {start + std::string(kMaxRequestBytes, 'x'), "too long"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_request(c.text);
        // Has to end the test on an accepted request, since error() is read right after it.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.text << "\n-> " << parsed.error();
        // rfind from position 0 can match only at the very start, so this tests a prefix: the
        // fragment above may be anywhere, the prefix may not.
        EXPECT_EQ(parsed.error().rfind("malformed request: ", 0), 0u) << parsed.error();
    }
}

TEST(DeviceRequest, NodeAddressesAreCanonical) {
    struct Case {
        std::string in, out;
    } cases[] = {{"203.0.113.7", "203.0.113.7"}, {"2001:DB8:0:0::1", "2001:db8::1"}, {"::ffff:1.2.3.4", "::ffff:1.2.3.4"}};
    // The result is one fixed spelling: 2001:DB8:0:0::1 is lowered and its zeros folded into
    // 2001:db8::1, while an IPv4-mapped address stays IPv6 and isn't turned into 1.2.3.4.
    for (const auto& c : cases) {
        auto got = canonical_address(c.in);
        ASSERT_TRUE(got) << c.in;
        EXPECT_EQ(got.value(), c.out);
    }
    // Near misses are refused and not repaired: a missing part, a leading zero, brackets, a prefix
    // length and a leading space.
    for (std::string bad : {"1.2.3", "01.2.3.4", "[::1]", "1.2.3.4/32", " 1.2.3.4"})
        EXPECT_FALSE(canonical_address(bad)) << bad;
}

// Every rule the start adds is one the clean-up removes by its priority, for
// both families; both families get the unreachable default.
TEST(DevicePlan, CleanupRemovesEveryRuleAndRouteTheStartAdds) {
    for (bool lan : {false, true}) {
        auto r = start_request();
        r.lan_allowed = lan;
        // Multisets, so that a priority added twice for one family needs two removals. They also
        // keep the entries sorted, which std::includes requires.
        std::multiset<std::string> added, removed;
        int unreachable = 0;
        for (const auto& argv : rule_commands(r)) {
            // Commands are laid out as ip, family, object, verb, so in "ip -6 rule add priority
            // 7311" the priority is argv[5] and the entry becomes "-6 7311".
            if (argv[2] == "rule") added.insert(argv[1] + " " + argv[5]);
            if (argv[4] == "unreachable") ++unreachable;
        }
        // Clean-up also has shorter commands, such as the link one without a family, so the length
        // is checked before argv[5] is read.
        for (const auto& argv : cleanup_commands())
            if (argv.size() > 5 && argv[2] == "rule") removed.insert(argv[1] + " " + argv[5]);
        // Holds in one direction only. cleanup_commands takes no request and so can't know whether
        // the LAN was allowed; with lan off it removes more than was added.
        EXPECT_TRUE(std::includes(removed.begin(), removed.end(), added.begin(), added.end())) << "lan " << lan;
        EXPECT_EQ(unreachable, 2);
        // Without the LAN there are two rules, and allowing it brings six more. A new rule in the
        // plan changes these counts and needs its removal in the clean-up.
        EXPECT_EQ(added.size(), lan ? 8u : 2u);
    }
}

TEST(DevicePlan, KillSwitchLetsOnlyTheCoreReachTheNode) {
    struct Case {
        std::string node;
        std::uint16_t port;
        std::string allow;
    } cases[] = {
        {"203.0.113.7", 443, "meta mark 753 ip daddr 203.0.113.7 meta l4proto tcp th dport 443 accept"},
        {"2001:db8::7", 8443, "meta mark 753 ip6 daddr 2001:db8::7 meta l4proto tcp th dport 8443 accept"},
    };
    for (const auto& c : cases) {
        auto r = start_request();
        r.node = c.node;
        r.port = c.port;
        // The node's family picks the match, "ip daddr" or "ip6 daddr". The mark in the accept
        // rule keeps other programs from using the hole to the same address and port.
        const auto text = firewall_ruleset(r, kRedirect);
        EXPECT_NE(text.find(c.allow), std::string::npos) << text;
        EXPECT_NE(text.find("policy drop"), std::string::npos);
        // nft fails a batch that deletes a table which doesn't exist, so the table is added first;
        // then the delete works with or without a leftover.
        EXPECT_EQ(text.rfind("add table inet corvanenet\ndelete table inet corvanenet\n", 0), 0u)
            << "a leftover table must go in the same batch";
    }
}

TEST(DevicePlan, LanIsOpenOnlyWhenAllowedAndNeverForDns) {
    auto r = start_request();
    EXPECT_EQ(firewall_ruleset(r, kRedirect).find("192.168.0.0/16"), std::string::npos);
    r.lan_allowed = true;
    const auto text = firewall_ruleset(r, kRedirect);
    for (std::string family : {"ip daddr", "ip6 daddr"}) {
        // The brace finds the first rule with a set of addresses and passes over the node's own
        // accept rule, which has a bare address. nft takes rules in order and an accept ends the
        // chain, so the DNS drop has to come before the LAN is let through.
        auto dns_drop = text.find(family + " { ");
        auto dns_line_end = text.find('\n', dns_drop);
        ASSERT_NE(dns_drop, std::string::npos);
        EXPECT_NE(text.substr(dns_drop, dns_line_end - dns_drop).find("dport 53 drop"), std::string::npos)
            << "the first LAN line of " << family << " must drop DNS:\n" << text;
    }
}

// Only TCP that the routing sent into the device is turned to the core's
// port (the core's own marked traffic and the LAN's never get there); the
// drop policy is there only with the kill switch.
TEST(DevicePlan, TcpIntoTheDeviceGoesToTheCoresPort) {
    struct Case {
        bool kill_switch, ipv6;
        std::string redirect;
    } cases[] = {
        {true, true, "oifname \"cnvpn0\" meta l4proto tcp redirect to :41234\n"},
        {false, true, "oifname \"cnvpn0\" meta l4proto tcp redirect to :41234\n"},
        {true, false, "oifname \"cnvpn0\" meta nfproto ipv4 meta l4proto tcp redirect to :41234\n"},
    };
    for (const auto& c : cases) {
        auto r = start_request();
        r.kill_switch = c.kill_switch;
        // Without IPv6 the core has no listener on ::1, so the rule must be narrowed to IPv4 or
        // IPv6 connections would be turned to a port nobody serves.
        const auto text = firewall_ruleset(r, Redirect{41234, c.ipv6});
        EXPECT_NE(text.find("type nat hook output"), std::string::npos) << text;
        EXPECT_NE(text.find(c.redirect), std::string::npos) << text;
        // First and last occurrence at the same place means the word is there once.
        EXPECT_EQ(text.find("redirect"), text.rfind("redirect")) << "one redirect rule:\n" << text;
        // Compares two truth values, so a missing policy with the kill switch on fails just as a
        // leftover one with it off.
        EXPECT_EQ(text.find("policy drop") != std::string::npos, c.kill_switch) << text;
        EXPECT_EQ(text.rfind("add table inet corvanenet\ndelete table inet corvanenet\n", 0), 0u);
    }
}

TEST(DevicePlan, CoreConfigMarksItsOwnTrafficAndOpensOurDevice) {
    auto link = cn::tunnel::parse_share_link(kLink);
    ASSERT_TRUE(link);
    auto config = nlohmann::json::parse(device_core_config(link.value(), "203.0.113.7", kRedirect));
    // The tun device and two loopback listeners, one per family, since kRedirect has IPv6 on.
    ASSERT_EQ(config["inbounds"].size(), 3u);
    EXPECT_EQ(config["inbounds"][0]["protocol"], "tun");
    EXPECT_EQ(config["inbounds"][0]["settings"]["name"], std::string(kDeviceName));
    ASSERT_EQ(config["outbounds"].size(), 1u) << "an unmarked outbound would loop into the device";
    const auto& out = config["outbounds"][0];
    // The routing sends whatever lacks the mark into the device, so the core's own connection to
    // the node must carry it to get out.
    EXPECT_EQ(out["streamSettings"]["sockopt"]["mark"], kCoreMark);
    EXPECT_EQ(out["settings"]["vnext"][0]["address"], "203.0.113.7");
    EXPECT_EQ(out["settings"]["vnext"][0]["port"], 443);
    EXPECT_EQ(out["streamSettings"]["realitySettings"]["publicKey"], link.value().pbk);
}

// The redirect's listeners take the original destination from the kernel
// and are on loopback only: anywhere else they would be an open relay for
// the LAN.
TEST(DevicePlan, RedirectListenersAreOnLoopbackOnly) {
    auto link = cn::tunnel::parse_share_link(kLink);
    ASSERT_TRUE(link);
    struct Case {
        bool ipv6;
        std::set<std::string> listens;
    } cases[] = {{true, {"127.0.0.1", "::1"}}, {false, {"127.0.0.1"}}};
    for (const auto& c : cases) {
        auto config = nlohmann::json::parse(device_core_config(link.value(), "203.0.113.7", Redirect{41234, c.ipv6}));
        std::set<std::string> listens;
        for (const auto& in : config["inbounds"]) {
            // The tun inbound has no listening address; the checks below are for the redirect's
            // listeners.
            if (in["protocol"] == "tun") continue;
            EXPECT_EQ(in["protocol"], "dokodemo-door");
            // Must be the port the firewall redirects to, as both are made from the same Redirect.
            EXPECT_EQ(in["port"], 41234);
            EXPECT_EQ(in["settings"]["network"], "tcp");
            EXPECT_EQ(in["settings"]["followRedirect"], true);
            listens.insert(in["listen"].get<std::string>());
        }
        EXPECT_EQ(listens, c.listens) << "ipv6 " << c.ipv6;
    }
}

// Each phase of the plan runs as one `ip -batch` per family: every command
// lands in exactly one batch, without "ip" and its family, in its order.
TEST(IpBatch, EveryCommandOnceInItsFamilysBatch) {
    auto r = start_request();
    r.lan_allowed = true;
    for (const auto& phase : {cleanup_commands(), rule_commands(r), device_route_commands()}) {
        const auto batches = ip_batches(phase);
        std::vector<std::string> expected4, expected6, got4, got6;
        for (const auto& argv : phase) {
            std::string line;
            // Skips "ip", and the family too where there is one, so "ip -6 rule add ..." is
            // expected as "rule add ...".
            for (std::size_t i = argv[1] == "-4" || argv[1] == "-6" ? 2 : 1; i < argv.size(); ++i)
                line += (line.empty() ? "" : " ") + argv[i];
            (argv[1] == "-6" ? expected6 : expected4).push_back(line + "\n");
        }
        for (const auto& batch : batches) {
            ASSERT_TRUE(batch.family == "-4" || batch.family == "-6") << batch.family;
            std::istringstream lines(batch.text());
            for (std::string line; std::getline(lines, line);) (batch.family == "-6" ? got6 : got4).push_back(line + "\n");
        }
        // The family-less link command goes last into the first batch.
        std::stable_partition(expected4.begin(), expected4.end(), [](const auto& l) { return l.rfind("link", 0) != 0; });
        EXPECT_EQ(got4, expected4);
        EXPECT_EQ(got6, expected6);
        EXPECT_LE(batches.size(), 2u);
    }
}

TEST(IpBatch, AFailureNamesTheFailingCommand) {
    const auto batch = ip_batches(rule_commands(start_request()))[1];
    ASSERT_EQ(batch.family, "-6");
    struct Case {
        std::string output, expected;
    } cases[] = {
        {"RTNETLINK answers: File exists\nCommand failed -:2\n",
         "ip -6 rule add priority 7311 not fwmark 753 table 7311: RTNETLINK answers: File exists"},
        {"Command failed -:1\nError: argument \"x\" is wrong\n",
         "ip -6 route add unreachable default metric 4294967295 table 7311: Error: argument \"x\" is wrong"},
        {"Command failed -:9\n", "ip -6 -batch: failed"},
        {"", "ip -6 -batch: failed"},
    };
    // ip reports the failing line of its standard input as "-:N", counted from 1, so "-:2" names
    // the rule. The reason is taken from the other output, before or after that line. A number
    // past the batch, such as 9, or no output gives the general text.
    for (const auto& c : cases) EXPECT_EQ(ip_batch_error(batch, c.output), c.expected) << c.output;
}

// "ready" waits for the core's redirect listeners, read from the kernel's
// socket tables: only a LISTEN socket on the port counts.
TEST(ProcNet, ListensOnlyWhenASocketListensOnThePort) {
    // Ports are hexadecimal here, so A112 is 41234. The state is the column after the two
    // addresses, and 0A is LISTEN.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:A112 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 1 1 0\n"
        "   1: 0100007F:01BB 0100007F:A113 01 00000000:00000000 00:00000000 00000000 65534        0 2 1 0\n"
        "   2: 0100007F:A114 00000000:0000 07 00000000:00000000 00:00000000 00000000 65534        0 3 1 0\n";
    // IPv6 addresses are 32 digits long, so the port and state sit further along than in the IPv4
    // table and can't be read at fixed offsets.
    const std::string table6 =
        "  sl  local_address                         remote_address                        st tx_queue\n"
        "   0: 00000000000000000000000001000000:A112 00000000000000000000000000000000:0000 0A 00000000:00000000\n";
    struct Case {
        const std::string& text;
        std::uint16_t port;
        bool listens;
    } cases[] = {
        {table, 0xA112, true},    // listening
        {table, 0xA113, false},   // only a connection's far end
        {table, 0x01BB, false},   // established, not listening
        {table, 0xA114, false},   // bound, closed
        {table, 0x0A11, false},   // no socket on it
        {table6, 0xA112, true},
        {std::string(), 0xA112, false},
    };
    // An empty table counts as nobody listening. The port is printed in hex to match the tables
    // above.
    for (const auto& c : cases) EXPECT_EQ(listens_on(c.text, c.port), c.listens) << std::hex << c.port;
}
