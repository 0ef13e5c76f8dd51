#include <gtest/gtest.h>

#include "tunnel/probe/probe_address.h"

using namespace cn::tunnel;
using namespace std::chrono_literals;

TEST(ProbeAddress, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"  1.2.3.4\n", "1.2.3.4"},
        {"\t\r\n\v\f1.2.3.4 ", "1.2.3.4"},
        {"\u00A01.2.3.4\u3000", "1.2.3.4"},                  // no-break space, ideographic space
        {"\u2028\u2029\u0085host\u202F\u205F\u1680", "host"},  // line/paragraph separators, NEL
        {"\u2000\u200Ahost\u2009", "host"},
        {"\u200Bhost", "\u200Bhost"},  // zero-width space is not White_Space
        {"\uFEFFhost", "\uFEFFhost"},  // nor is the byte order mark
        {"a b", "a b"},                // inner space kept
        {"  ", ""},
        {"", ""},
        {"\xC2host", "\xC2host"},  // a broken sequence is not space
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(ProbeAddress, AddressTextJoinsTrimmedHostAndPort) {
    EXPECT_EQ(address_text(" 10.0.0.1\n", 443), "10.0.0.1:443");
    EXPECT_EQ(address_text("[::1]", 8), "[::1]:8");
    EXPECT_EQ(address_text("example.org", 0), "example.org:0");
    EXPECT_EQ(address_text("h", 65535), "h:65535");
}

TEST(ProbeAddress, LiteralSocketAddresses) {
    auto v4 = parse_socket_address("127.0.0.1:443");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->address().to_string(), "127.0.0.1");
    EXPECT_EQ(v4->port(), 443);

    for (const char* edge : {"0.0.0.0:0", "255.255.255.255:65535", "10.0.0.10:1"})
        EXPECT_TRUE(parse_socket_address(edge)) << edge;

    auto v6 = parse_socket_address("[2001:db8::1]:8080");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->address().is_v6());
    EXPECT_EQ(v6->address().to_string(), "2001:db8::1");
    EXPECT_EQ(v6->port(), 8080);

    // Names, bare IPv6 and malformed texts go to the resolver instead.
    for (const char* name : {"localhost:443", "::1:443", "[::1]", "1.2.3:443", "1.2.3.4.5:443", "01.2.3.4:443",
                             "[1.2.3.4]:443", "1.2.3.4:", "1.2.3.4:65536", "1.2.3.4:+1", "[::1]x:443", ":443", "256.1.1.1:1", "1.2.3.1000:1",
                             "1..2.3:1", "0x7f.0.0.1:1", "1.2.3.4 :1", "127.1:443"})
        EXPECT_FALSE(parse_socket_address(name)) << name;
}

TEST(ProbeAddress, SplitsAtLastColon) {
    auto a = split_host_port("example.org:443");
    EXPECT_EQ(a.host, "example.org");
    EXPECT_EQ(a.port, "443");
    auto b = split_host_port("::1:443");
    EXPECT_EQ(b.host, "::1");
    EXPECT_EQ(b.port, "443");
}

TEST(ProbeAddress, MillisecondsRoundDownAndNeverBelowOne) {
    EXPECT_EQ(connect_millis(0ns), 1);
    EXPECT_EQ(connect_millis(999'999ns), 1);
    EXPECT_EQ(connect_millis(1'999'999ns), 1);
    EXPECT_EQ(connect_millis(2'000'000ns), 2);
    EXPECT_EQ(connect_millis(1'999'999'999ns), 1999);
    EXPECT_EQ(connect_millis(3s + 5'500'000ns), 3005);
}

TEST(ProbeAddress, HostNamesAreAddressesOrDnsNamesOnly) {
    const std::string label63(63, 'a');
    const std::string long_name = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');  // 253
    struct Case {
        std::string text;
        bool host;
    } cases[] = {
        {"example.com", true},
        {"example.com.", true},
        {"Node-1.EXAMPLE.net", true},
        {"_srv.example", true},
        {"localhost", true},
        {"127.0.0.1", true},
        {"::1", true},
        {"[2001:db8::1]", true},
        {label63 + ".example", true},
        {long_name, true},
        {"", false},
        {".", false},
        {"example..com", false},
        {".example.com", false},
        {"-example.com", false},
        {"example-.com", false},
        {std::string(64, 'a') + ".example", false},
        {long_name + "c", false},
        {"example.com\r\nX-Injected: 1", false},
        {"example.com\n", false},
        {"exa mple.com", false},
        {"example.com:80", false},
        {"user@example.com", false},
        {"ex\xC3\xA4mple.com", false},
        {std::string("exa\0mple.com", 12), false},
        {"[127.0.0.1]", false},
        {"[example.com]", false},
        {"[::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_host_name(c.text), c.host) << c.text;
}
