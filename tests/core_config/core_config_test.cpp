#include <gtest/gtest.h>

#include <string>

#include "tunnel/config/core_config.h"

namespace {

using cn::tunnel::build_core_config;

const std::string kBadUrl = "Невалидный URL формат";
const std::string kNotVless = "Поддерживаются только vless:// ссылки";

// The nine values of one document, written as they appear in the JSON text
// (already escaped).
struct Values {
    std::string id = "";
    std::string address = "";
    std::string port = "443";
    std::string sni = "";
    std::string pbk = "";
    std::string sid = "";
    std::string fp = "chrome";
    std::string flow = "xtls-rprx-vision";
    std::string spx = "/";
};

std::string document(const Values& v) {
    return R"({"inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"auth":"noauth","udp":true}}],)"
           R"("log":{"loglevel":"warning"},"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":")" +
           v.address + R"(","port":)" + v.port + R"(,"users":[{"encryption":"none","flow":")" + v.flow +
           R"(","id":")" + v.id + R"("}]}]},"streamSettings":{"network":"tcp","realitySettings":{"fingerprint":")" +
           v.fp + R"(","publicKey":")" + v.pbk + R"(","serverName":")" + v.sni + R"(","shortId":")" + v.sid +
           R"(","show":false,"spiderX":")" + v.spx +
           R"("},"security":"reality"}},{"protocol":"freedom","tag":"direct"}]})";
}

struct Case {
    const char* what;
    std::string link;
    std::string expected;  // the whole document, or the error message
    bool error = false;
};

Case ok(const char* what, std::string link, const Values& v) { return {what, std::move(link), document(v), false}; }
Case fails(const char* what, std::string link, std::string message) {
    return {what, std::move(link), std::move(message), true};
}

TEST(BuildCoreConfig, EdgeCases) {
    const std::string uuid = "0b5e3a3c-1111-4c2d-9e0f-123456789abc";
    const Case cases[] = {
        ok("no port gives 443", "vless://" + uuid + "@example.com",
           {.id = uuid, .address = "example.com"}),
        ok("explicit port", "vless://" + uuid + "@example.com:8443", {.id = uuid, .address = "example.com", .port = "8443"}),
        ok("explicit 443 is used as written", "vless://u@h:443", {.id = "u", .address = "h", .port = "443"}),
        fails("port 0 reaches nothing", "vless://u@h:0", kBadUrl),
        fails("port 0 written long", "vless://u@h:00000?sni=s", kBadUrl),
        ok("empty port gives 443", "vless://u@h:/", {.id = "u", .address = "h"}),
        ok("scheme in capitals", "VLESS://u@Host.example:1", {.id = "u", .address = "Host.example", .port = "1"}),
        fails("web address", "https://example.com/", kNotVless),
        fails("share link of another protocol", "vmess://eyJhZGQiOiJ4In0=", kNotVless),
        fails("trojan link", "trojan://pw@example.com:443", kNotVless),
        fails("no scheme at all", "//example.com:443?sni=x", kBadUrl),
        fails("host:port reads as scheme \"example.com\"", "example.com:443", kNotVless),
        fails("plain text", "not a link", kBadUrl),
        fails("empty text", "", kBadUrl),
        fails("port above 65535", "vless://u@example.com:70000", kBadUrl),
        fails("port not a number", "vless://u@example.com:44x", kBadUrl),
        fails("forbidden host code point", "vless://u@exa^mple.com:443", kBadUrl),
        fails("broken IPv6 literal", "vless://u@[::1:443", kBadUrl),
        fails("user but no host", "vless://u@:443", kBadUrl),
        ok("no query: defaults", "vless://u@h:1", {.id = "u", .address = "h", .port = "1"}),
        ok("all six parameters",
           "vless://u@h:1?security=reality&sni=a.example&pbk=KEY-_x&sid=ab12&fp=firefox&flow=xtls-rprx-vision-udp443"
           "&spx=%2Fs&type=tcp",
           {.id = "u", .address = "h", .port = "1", .sni = "a.example", .pbk = "KEY-_x", .sid = "ab12",
            .fp = "firefox", .flow = "xtls-rprx-vision-udp443", .spx = "/s"}),
        ok("present but empty is not the default", "vless://u@h?fp=&flow=&spx",
           {.id = "u", .address = "h", .fp = "", .flow = "", .spx = ""}),
        ok("repeated name: last wins", "vless://u@h?sni=first&sni=second", {.id = "u", .address = "h", .sni = "second"}),
        ok("names are case-sensitive", "vless://u@h?SNI=x&Fp=y", {.id = "u", .address = "h"}),
        ok("plus, %2B and %2F", "vless://u@h?sni=a+b&pbk=a%2Bb&spx=%2Fpath",
           {.id = "u", .address = "h", .sni = "a b", .pbk = "a+b", .spx = "/path"}),
        ok("fragment ignored", "vless://u@h:2?sni=s#My%20Server", {.id = "u", .address = "h", .port = "2", .sni = "s"}),
        ok("IPv6 literal keeps brackets, normalised", "vless://u@[2001:0DB8:0:0:0:0:0:1]:443",
           {.id = "u", .address = "[2001:db8::1]", .port = "443"}),
        ok("no authority", "vless:opaque-text?sni=s", {.sni = "s"}),
        ok("password dropped", "vless://name:secret@h", {.id = "name", .address = "h"}),
        ok("user id kept percent-encoded", "vless://a%41 b\xD0\x96@h", {.id = "a%41%20b%D0%96", .address = "h"}),
        ok("opaque host: case kept, non-ASCII escaped", "vless://u@Ex\xC3\xA4mple.COM",
           {.id = "u", .address = "Ex%C3%A4mple.COM"}),
        ok("IPv4-looking host stays as written", "vless://u@0x7f.1", {.id = "u", .address = "0x7f.1"}),
        ok("spaces around and tabs inside are dropped", " \tvless://u@h:1\t0 \n", {.id = "u", .address = "h", .port = "10"}),
        ok("line break in a value", "vless://u@h?sni=a%0Ab", {.id = "u", .address = "h", .sni = R"(a\nb)"}),
        ok("JSON escapes: short forms, lowercase \\u00xx; DEL, solidus, UTF-8 as they are", "vless://u@h?sni=%22%5C%08%09%0C%0D%01%1F%7F&pbk=%2F%D0%96%F0%9F%98%80",
           {.id = "u", .address = "h", .sni = R"(\"\\\b\t\f\r\u0001\u001f)" "\x7F",
            .pbk = "/\xD0\x96\xF0\x9F\x98\x80"}),
        ok("invalid UTF-8 in a value", "vless://u@h?sid=%FFx%C3", {.id = "u", .address = "h", .sid = "\xEF\xBF\xBDx\xEF\xBF\xBD"}),
        ok("NUL in a value", "vless://u@h?sid=%00", {.id = "u", .address = "h", .sid = R"(\u0000)"}),
    };
    for (const auto& c : cases) {
        auto result = build_core_config(c.link);
        if (c.error) {
            ASSERT_FALSE(result.ok()) << c.what;
            EXPECT_EQ(result.error(), c.expected) << c.what;
        } else {
            ASSERT_TRUE(result.ok()) << c.what << ": " << result.error();
            EXPECT_EQ(result.value(), c.expected) << c.what;
        }
    }
}

// Two documents written out in full, so the layout itself is pinned and not
// only the helper above.
TEST(BuildCoreConfig, GoldenDocuments) {
    auto typical = build_core_config(
        "vless://3f1e2d4c-5b6a-4789-9abc-def012345678@nl1.example.net:443?encryption=none&flow=xtls-rprx-vision"
        "&security=reality&sni=www.microsoft.com&fp=chrome&pbk=Zp9vYtQ3r2XkLmN8sJd7uH6gF5eD4cB3aA2zY1xW0vU"
        "&sid=6ba85179e30d4fc2&type=tcp&headerType=none#Netherlands%201");
    ASSERT_TRUE(typical.ok());
    EXPECT_EQ(typical.value(),
              R"({"inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"auth":"noauth","udp":true}}],"log":{"loglevel":"warning"},"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"nl1.example.net","port":443,"users":[{"encryption":"none","flow":"xtls-rprx-vision","id":"3f1e2d4c-5b6a-4789-9abc-def012345678"}]}]},"streamSettings":{"network":"tcp","realitySettings":{"fingerprint":"chrome","publicKey":"Zp9vYtQ3r2XkLmN8sJd7uH6gF5eD4cB3aA2zY1xW0vU","serverName":"www.microsoft.com","shortId":"6ba85179e30d4fc2","show":false,"spiderX":"/"},"security":"reality"}},{"protocol":"freedom","tag":"direct"}]})");

    auto bare = build_core_config("vless:");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare.value(),
              R"({"inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"auth":"noauth","udp":true}}],"log":{"loglevel":"warning"},"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"","port":443,"users":[{"encryption":"none","flow":"xtls-rprx-vision","id":""}]}]},"streamSettings":{"network":"tcp","realitySettings":{"fingerprint":"chrome","publicKey":"","serverName":"","shortId":"","show":false,"spiderX":"/"},"security":"reality"}},{"protocol":"freedom","tag":"direct"}]})");
}

}  // namespace
