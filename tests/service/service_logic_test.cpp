// Pure pieces of the service: addresses, share links, node files, the
// command line and the random secrets.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "client_prefix.h"
#include "connection_table.h"
#include "email_address.h"
#include "mail_sender.h"
#include "outbox.h"
#include "node_catalog.h"
#include "secrets.h"
#include "service_options.h"
#include "share_link.h"

using namespace cn::service;

namespace {

// The limits are tested at the edge: 64 characters before the @ pass and 65 fail, and a domain
// label of 64 fails, one over the 63 that DNS allows. The newline in the first address shows that
// trimming covers more than spaces.
TEST(EmailAddress, NormalizesToTrimmedLowerCase) {
    EXPECT_EQ(normalize_email("  Ivan.Petrov+VPN@Mail.RU \n"), "ivan.petrov+vpn@mail.ru");
    EXPECT_FALSE(normalize_email(std::string(65, 'a') + "@example.com"));
    EXPECT_TRUE(normalize_email(std::string(64, 'a') + "@example.com"));
    EXPECT_FALSE(normalize_email("a@" + std::string(64, 'b') + ".com"));
}

TEST(ShareLink, EscapesEverythingOutsideTheUnreservedSet) {
    EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percent_encode("a b&c=d#e?f/g%"), "a%20b%26c%3Dd%23e%3Ff%2Fg%25");
    // Escaping works on UTF-8 bytes, not characters: the flag is two code points of four bytes
    // each, so eight escapes come out.
    EXPECT_EQ(percent_encode("🇩🇪"), "%F0%9F%87%A9%F0%9F%87%AA");
}

// Without brackets the colons of the address would run into the one before the port. The & in the
// sni becomes %26, so its text can't add a second security parameter, and the # in the name
// becomes %23, so it can't be taken for the one that starts the fragment.
TEST(ShareLink, IPv6AddressesGetBracketsAndHostileNodeTextStaysInItsPlace) {
    Node n;
    n.name = "🇩🇪 A#B";
    n.ip_address = "2001:db8::1";
    n.port = 443;
    n.sni = "x&security=none";
    n.public_key = "k";
    n.short_id = "s";
    EXPECT_EQ(build_vless_link("u", n),
              "vless://u@[2001:db8::1]:443?encryption=none&flow=xtls-rprx-vision&security=reality"
              "&sni=x%26security%3Dnone&fp=chrome&pbk=k&sid=s&type=tcp#%F0%9F%87%A9%F0%9F%87%AA%20A%23B");
}

TEST(NodeCatalog, DemoNodesHaveDistinctIdsAndKeys) {
    auto nodes = demo_nodes();
    std::set<std::int64_t> ids;
    // A repeated id would be swallowed by the set and leave it smaller than the list. Keys are
    // checked for length and short ids for sixteen lower-case hex digits.
    for (const Node& n : nodes) {
        ids.insert(n.id);
        EXPECT_EQ(n.public_key.size(), 43u);
        EXPECT_TRUE(std::regex_match(n.short_id, std::regex("[0-9a-f]{16}")));
    }
    EXPECT_EQ(ids.size(), nodes.size());
}

TEST(NodeCatalog, ParsesAFileAndRefusesBrokenOnes) {
    auto ok = parse_nodes_json(R"([
        {"id": 3, "name": "🇳🇱 Test", "ip_address": "127.0.0.1", "server_name": "t", "port": 8443,
         "sni": "www.example.com", "public_key": "pk", "short_id": "ab", "img_url": null},
        {"name": "🇩🇪 Two", "ip_address": "::1", "server_name": "t2", "port": 443,
         "sni": "s", "public_key": "pk2", "short_id": "cd", "img_url": "/img/x.png"}])");
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok.value().size(), 2u);
    EXPECT_EQ(ok.value()[0].id, 3);
    EXPECT_FALSE(ok.value()[0].img_url);
    // The second entry has no id and gets 2, matching its place in the list rather than following
    // the first entry's 3.
    EXPECT_EQ(ok.value()[1].id, 2);
    EXPECT_EQ(ok.value()[1].img_url, "/img/x.png");

    const std::string good = R"("name":"n","ip_address":"127.0.0.1","server_name":"s","sni":"x","public_key":"k","short_id":"i")";
    // The string good holds a node's fields without port or braces, so each case built on it
    // breaks one thing: port absent, 70000 above the maximum of 65535, port as a string, or an id
    // used twice. The last two cases spell out the node to break the address and the type of the
    // name.
    for (const std::string& bad : std::vector<std::string>{"not json",   "{}", "[1]",
                                   "[{" + good + "}]",  // no port
                                   "[{" + good + R"(,"port":70000}])", "[{" + good + R"(,"port":"443"}])",
                                   "[{" + good + R"(,"port":443,"id":1},{)" + good + R"(,"port":443,"id":1}])",
                                   R"([{"name":"n","ip_address":"1.2.3.4/x","server_name":"s","sni":"x","public_key":"k","short_id":"i","port":1}])",
                                   R"([{"name":5,"ip_address":"1.2.3.4","server_name":"s","sni":"x","public_key":"k","short_id":"i","port":1}])"}) {
        SCOPED_TRACE(bad);
        auto r = parse_nodes_json(bad);
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().empty());
    }
}

TEST(ServiceOptions, DefaultsAndEveryOption) {
    auto d = parse_service_options({});
    ASSERT_TRUE(d);
    EXPECT_EQ(d.value().host, "127.0.0.1");
    EXPECT_EQ(d.value().port, 8787);
    EXPECT_FALSE(d.value().dev_outbox);
    EXPECT_FALSE(d.value().tls_cert);
    EXPECT_EQ(d.value().code_lifetime, std::chrono::seconds(600));
    EXPECT_EQ(d.value().code_tries, 3);
    EXPECT_EQ(d.value().cors_origins.size(), 2u);

    // A repeated --cors-origin adds to the list, and the given origins replace the defaults: two
    // defaults and two options give two entries, not four. Certificate and key come together,
    // since either alone is refused.
    auto o = parse_service_options({"--host", "::1", "--port", "0", "--db", "/tmp/x.db", "--tls-cert", "c.pem",
                                    "--tls-key", "k.pem", "--cors-origin", "app://a", "--cors-origin",
                                    "http://b:*", "--nodes", "n.json", "--code-ttl", "2", "--code-tries", "1",
                                    "--dev-outbox", "--threads", "3", "--max-connections", "200",
                                    "--connections-per-source", "8"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o.value().host, "::1");
    EXPECT_EQ(o.value().port, 0);
    EXPECT_EQ(o.value().db_path, "/tmp/x.db");
    EXPECT_EQ(o.value().tls_key, "k.pem");
    EXPECT_EQ(o.value().cors_origins, (std::vector<std::string>{"app://a", "http://b:*"}));
    EXPECT_EQ(o.value().nodes_file, "n.json");
    EXPECT_EQ(o.value().code_lifetime, std::chrono::seconds(2));
    EXPECT_EQ(o.value().code_tries, 1);
    EXPECT_TRUE(o.value().dev_outbox);
    EXPECT_EQ(o.value().threads, 3);
    EXPECT_EQ(o.value().max_connections, 200);
    EXPECT_EQ(o.value().connections_per_source, 8);
    EXPECT_EQ(d.value().max_connections, 1024);
    EXPECT_EQ(d.value().connections_per_source, 64);
    EXPECT_TRUE(parse_service_options({"--help"}).value().help);
    EXPECT_FALSE(d.value().smtp_url);

    auto m = parse_service_options({"--smtp-url", "smtps://mail.example.com:465", "--smtp-from",
                                    "NoReply@Example.com", "--smtp-user", "relay"});
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m.value().smtp_url, "smtps://mail.example.com:465");
    EXPECT_EQ(m.value().smtp_from, "noreply@example.com");
    EXPECT_EQ(m.value().smtp_user, "relay");
}

TEST(ServiceOptions, BadCommandLinesSayWhy) {
    // 65536 is one past the highest port, and 80x checks that digits followed by junk are not read
    // as 80. Options that need a partner, such as --tls-cert or --smtp-url, appear alone. Other
    // rows put a password into a URL, line breaks into mail settings, or upper case into a UUID.
    const std::vector<std::vector<std::string>> bad = {
        {"--port"}, {"--port", "http"}, {"--port", "65536"}, {"--port", "-1"}, {"--port", "80x"},
        {"--code-ttl", "0"}, {"--code-tries", "0"}, {"--threads", "0"}, {"--db", ""},
        {"--tls-cert", "c.pem"}, {"--tls-key", "k.pem"}, {"--cors-origin", "*"}, {"--frobnicate"}, {"extra"},
        {"--smtp-url", "smtp://h:25"}, {"--smtp-from", "a@b.cd"}, {"--smtp-user", "u"},
        {"--smtp-url", "http://h", "--smtp-from", "a@b.cd"}, {"--smtp-url", "smtp://u:p@h:25", "--smtp-from", "a@b.cd"},
        {"--smtp-url", "smtp://h:25", "--smtp-from", "a@b.cd\r\nBcc: x@y.zz"},
        {"--smtp-url", "smtp://h:25\r\n", "--smtp-from", "a@b.cd"},
        {"--demo-client-id", "not-a-uuid"}, {"--demo-client-id", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {"--demo-client-id", "0f8fad5b-d9cb-469f-a165-70867728950e&x=1"},
        {"--host", "0.0.0.0", "--smtp-url", "smtp://127.0.0.1:25", "--smtp-from", "a@b.cd", "--demo-client-id",
         "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"--max-connections", "0"}, {"--connections-per-source", "0"}, {"--db-file", ""},
        {"--db", "x.sqlite3", "--db-file", "url"}, {"--db", "postgresql://u:p@h/db"},
        {"--db", "postgres://h/db?password=p"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args[0]);
        auto r = parse_service_options(args);
        ASSERT_FALSE(r);
        // Some rejected values contain line breaks, so an error that quoted them raw would spread
        // over several lines.
        EXPECT_EQ(r.error().find('\n'), std::string::npos);
    }
}

TEST(Secrets, ShapesAndDigest) {
    std::set<std::string> tokens;
    for (int i = 0; i < 200; ++i) {
        // Leading zeros count towards the six digits. Only tokens are tested for repeats: among
        // 200 codes drawn evenly from a million, a repeat turns up in about one run in fifty.
        EXPECT_TRUE(std::regex_match(new_login_code(), std::regex("[0-9]{6}")));
        tokens.insert(new_access_token());
    }
    EXPECT_EQ(tokens.size(), 200u);
    EXPECT_TRUE(std::regex_match(*tokens.begin(), std::regex("[A-Za-z0-9_-]{43}")));
    // The fixed 4 is the UUID version for random ids, and the 8, 9, a or b carries the variant
    // bits.
    EXPECT_TRUE(std::regex_match(new_uuid(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The bits 11111011 11111111 split into 62, 63 and, filled up with zeros, 60, which are -, _
    // and 8. Plain base64 would give + and / for the first two and add a = at the end.
    EXPECT_EQ(base64url("\xfb\xff"), "-_8");
    EXPECT_TRUE(equal_secrets("same", "same"));
    EXPECT_FALSE(equal_secrets("same", "sane"));
    EXPECT_FALSE(equal_secrets("same", "same!"));
}

// A line break could start a new header, an angle bracket could close the address early, and a
// comma could add a recipient. Each bad value is tried as sender and as recipient, because both
// end up in header lines.
TEST(MailLetter, RefusesAddressesThatCouldAddHeadersOrRecipients) {
    for (std::string bad : {"a@b.cd\r\nBcc: x@y.zz", "a@b.cd\nX: y", "a@b.cd>", "<a@b.cd", "a@b.cd, x@y.zz",
                            "a b@c.de", "", "no-at-sign"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(compose_letter(bad, MailMessage{"ok@example.com", "s", "b"}, "d"));
        EXPECT_FALSE(compose_letter("ok@example.com", MailMessage{bad, "s", "b"}, "d"));
    }
}

TEST(MailLetter, CodeLetterHasEncodedSubjectAndCrlfBody) {
    // The two times are milliseconds, 600'000 apart, which is the 10 minutes the body names. The
    // code starts with a zero, which must survive into the text.
    MailMessage mail = code_mail(Letter{"user@example.com", "042917", 1'000, 601'000});
    auto letter = compose_letter("noreply@example.com", mail, "Thu, 17 Dec 2026 01:00:00 +0000");
    ASSERT_TRUE(letter) << letter.error();
    const std::string& text = letter.value();
    EXPECT_NE(text.find("\r\nSubject: =?UTF-8?B?0JrQvtC0INCy0YXQvtC00LAgQ29ydmFuZU5ldA==?=\r\n"), std::string::npos);
    EXPECT_EQ(text.rfind("Date: Thu, 17 Dec 2026 01:00:00 +0000\r\nFrom: <noreply@example.com>\r\n"
                         "To: <user@example.com>\r\n", 0), 0u);
    EXPECT_NE(text.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n\r\nВаш код входа в CorvaneNet: 042917\r\nКод действует 10 мин.\r\n"),
              std::string::npos);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_EQ(text[i - 1], '\r') << "bare LF at " << i;
        }
    }
}

TEST(ClientKeys, LimitsKeyOnNetworksAndConnectionsOnSources) {
    struct Row {
        const char* address;
        const char* prefix;
        const char* source;
    };
    // IPv4 clients are grouped by /24 for limits but counted one by one for connections; IPv6 uses
    // the /64 for both. An IPv4 address in its mapped IPv6 form must give the same keys as the
    // plain one, or a client could gain a second allowance by switching form. Text that is no
    // address is its own key.
    const Row rows[] = {
        {"198.51.100.7", "198.51.100.0/24", "198.51.100.7"},
        {"::ffff:198.51.100.7", "198.51.100.0/24", "198.51.100.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
        {"::1", "::/64", "::/64"},
        {"not an address", "not an address", "not an address"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(client_prefix(row.address), row.prefix);
        EXPECT_EQ(connection_source(row.address), row.source);
    }
}

using Slots = ConnectionTable;
// Times are passed in, so these tests need no sleeping: at(3) is three seconds after t0.
const auto t0 = Slots::Clock::time_point{} + std::chrono::hours(1);
Slots::Clock::time_point at(int s) { return t0 + std::chrono::seconds(s); }

TEST(ConnectionTable, ASourcePastItsShareIsRefusedWhileOthersGetIn) {
    // The limits are 100 connections in all and 3 per source. The fourth from a is refused
    // although 97 slots are free, and nothing is dropped to make room for it.
    Slots slots(100, 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(slots.admit("a", at(i)).id);
    auto over = slots.admit("a", at(3));
    EXPECT_FALSE(over.id);
    EXPECT_FALSE(over.dropped);
    EXPECT_TRUE(slots.admit("b", at(4)).id);
    EXPECT_EQ(slots.held_by("a"), 3u);
    EXPECT_EQ(slots.size(), 4u);
}

TEST(ConnectionTable, WhenFullTheHeaviestSourcesLongestWaitingGoesFirst) {
    Slots slots(5, 3);
    auto a1 = slots.admit("a", at(0)).id;
    auto a2 = slots.admit("a", at(1)).id;
    auto a3 = slots.admit("a", at(2)).id;
    auto b1 = slots.admit("b", at(3)).id;
    auto b2 = slots.admit("b", at(4)).id;
    // a1 is answering a request: never dropped; a3 has waited since 2 s,
    // a2 since it was answered at 6 s.
    slots.set_busy(*a1, true, at(5));
    slots.set_busy(*a2, true, at(5));
    slots.set_busy(*a2, false, at(6));
    // The table is full, with three held by a and two by b, so the one to drop comes from a. Of
    // its two idle ones, a3 has waited five seconds and a2 one, so a3 goes.
    auto c = slots.admit("c", at(7));
    ASSERT_TRUE(c.id);
    EXPECT_EQ(c.dropped, a3);
    EXPECT_EQ(slots.size(), 5u);
    // Now a and b hold two each: the longer waiting of the two sources.
    auto d = slots.admit("d", at(8));
    ASSERT_TRUE(d.id);
    // b1 has waited since 3 s and a2 since 6 s, so the tie falls to b.
    EXPECT_EQ(d.dropped, b1);
    (void)b2;
}

TEST(ConnectionTable, WhenEverySlotIsBusyANewConnectionIsRefused) {
    Slots slots(2, 2);
    auto a = slots.admit("a", at(0)).id;
    auto b = slots.admit("b", at(0)).id;
    slots.set_busy(*a, true, at(1));
    slots.set_busy(*b, true, at(1));
    // c is within its share of 2, but neither slot is idle, so there is nothing to drop.
    auto c = slots.admit("c", at(2));
    EXPECT_FALSE(c.id);
    EXPECT_FALSE(c.dropped);
    // A dropped or closed id is forgotten once; removing it again is harmless.
    slots.remove(*a);
    slots.remove(*a);
    // Had the second removal counted again, the size would be 0 instead of 1.
    EXPECT_EQ(slots.size(), 1u);
    EXPECT_TRUE(slots.admit("c", at(3)).id);
    EXPECT_EQ(slots.held_by("a"), 0u);
}

}  // namespace
