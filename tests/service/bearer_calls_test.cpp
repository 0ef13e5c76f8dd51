// The token-carrying calls over real HTTP: nodes, share links, profile,
// sign-out everywhere, and what a missing or dead token gets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "service_harness.h"

using cn::service::Node;
using cn::service::testing::body_of;
using cn::service::testing::HarnessOptions;
using cn::service::testing::ServiceHarness;
using nlohmann::json;

namespace {

Node local_node() {
    Node n;
    n.id = 7;
    n.name = "🇳🇱 Нидерланды";
    n.ip_address = "127.0.0.1";
    n.server_name = "nl-test";
    n.port = 8443;
    n.sni = "www.example.com";
    n.public_key = "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw";
    n.short_id = "6ba85179e30d4fc2";
    return n;
}

TEST(BearerCalls, NodeListHasTheRecordShapeTheClientReads) {
    ServiceHarness svc;
    std::string token = svc.sign_in("nodes@example.com");
    auto r = svc.get("/api/nodes/", token);
    ASSERT_EQ(r->status, 200);
    json nodes = body_of(r);
    ASSERT_TRUE(nodes.is_array());
    ASSERT_GE(nodes.size(), 5u);
    bool loopback = false, with_picture = false, without_picture = false;
    for (const json& n : nodes) {
        SCOPED_TRACE(n.dump());
        EXPECT_TRUE(n.at("id").is_number_integer());
        EXPECT_TRUE(n.at("ip_address").is_string());
        EXPECT_TRUE(n.at("server_name").is_string());
        EXPECT_TRUE(n.at("img_url").is_string() || n.at("img_url").is_null());
        // A flag is two regional indicators: F0 9F 87 xx, twice, then a blank.
        std::string name = n.at("name").get<std::string>();
        ASSERT_GT(name.size(), 9u);
        EXPECT_EQ(name.substr(0, 3), "\xF0\x9F\x87");
        EXPECT_EQ(name.substr(4, 3), "\xF0\x9F\x87");
        EXPECT_EQ(name[8], ' ');
        loopback |= n.at("ip_address") == "127.0.0.1";
        // Demo runs must never send probes off this machine.
        EXPECT_EQ(n.at("ip_address").get<std::string>().rfind("127.", 0), 0u);
        (n.at("img_url").is_null() ? without_picture : with_picture) = true;
    }
    EXPECT_TRUE(loopback && with_picture && without_picture);
    // Without the trailing slash too.
    EXPECT_EQ(body_of(svc.get("/api/nodes", token)), nodes);
}

TEST(BearerCalls, ConfigIsAPerUserRealityLink) {
    HarnessOptions opt;
    opt.nodes = {local_node()};
    ServiceHarness svc(opt);
    std::string alice = svc.sign_in("alice@example.com");
    auto r = svc.get("/api/users/me/config/7", alice);
    ASSERT_EQ(r->status, 200);
    std::string link = body_of(r).at("vless_link").get<std::string>();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        link, m,
        std::regex("vless://([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})@127\\.0\\.0\\.1:8443"
                   "\\?encryption=none&flow=xtls-rprx-vision&security=reality&sni=www\\.example\\.com&fp=chrome"
                   "&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&sid=6ba85179e30d4fc2&type=tcp"
                   "#%F0%9F%87%B3%F0%9F%87%B1%20%D0%9D%D0%B8%D0%B4%D0%B5%D1%80%D0%BB%D0%B0%D0%BD%D0%B4%D1%8B")))
        << link;
    std::string alice_id = m[1];
    // Stable for the user, different for another user.
    EXPECT_EQ(body_of(svc.get("/api/users/me/config/7", svc.sign_in("alice@example.com"))).at("vless_link"), link);
    std::string bob_link = body_of(svc.get("/api/users/me/config/7", svc.sign_in("bob@example.com"))).at("vless_link");
    EXPECT_EQ(bob_link.find(alice_id), std::string::npos);
}

TEST(BearerCalls, UnknownOrMalformedNodeIdIs404WithDetail) {
    ServiceHarness svc;
    std::string token = svc.sign_in("ids@example.com");
    for (const char* id : {"999", "0", "-1", "abc", "1.5", "1%20OR%201=1", "1;DROP%20TABLE%20nodes", "%27",
                           "99999999999999999999999", ""}) {
        SCOPED_TRACE(id);
        auto r = svc.get(std::string("/api/users/me/config/") + id, token);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        EXPECT_TRUE(body_of(r).at("detail").is_string());
    }
    // The table is still whole.
    EXPECT_EQ(body_of(svc.get("/api/nodes/", token)).size(), 5u);
}

TEST(BearerCalls, ProfileHasNumbersAndAReferralCode) {
    ServiceHarness svc;
    auto r = svc.get("/api/users/me", svc.sign_in("Profile@Example.com"));
    ASSERT_EQ(r->status, 200);
    json me = body_of(r);
    EXPECT_EQ(me.at("email"), "profile@example.com");
    EXPECT_DOUBLE_EQ(me.at("balance").get<double>(), 450.5);
    EXPECT_DOUBLE_EQ(me.at("daily_rate").get<double>(), 15.0);
    EXPECT_TRUE(me.at("balance").is_number() && me.at("daily_rate").is_number());
    EXPECT_TRUE(std::regex_match(me.at("referral_code").get<std::string>(), std::regex("[A-Z0-9]{8}")));
}

TEST(BearerCalls, LogoutAllEndsEveryTokenOfThatUserOnly) {
    ServiceHarness svc;
    std::string laptop = svc.sign_in("many@example.com");
    std::string phone = svc.sign_in("many@example.com");
    std::string stranger = svc.sign_in("stranger@example.com");
    ASSERT_NE(laptop, phone);
    EXPECT_EQ(svc.get("/api/users/me", laptop)->status, 200);

    auto r = svc.post("/api/users/me/logout-all", phone);
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(body_of(r).is_object());
    for (const std::string& t : {laptop, phone}) {
        for (const char* path : {"/api/users/me", "/api/nodes/", "/api/users/me/config/1"}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(svc.get(path, t)->status, 401);
        }
        EXPECT_EQ(svc.post("/api/users/me/logout-all", t)->status, 401);
    }
    EXPECT_EQ(svc.get("/api/users/me", stranger)->status, 200);
    // Signing in again works and the account is the same.
    EXPECT_EQ(body_of(svc.get("/api/users/me", svc.sign_in("many@example.com"))).at("email"), "many@example.com");
}

// One request written by hand, for what httplib's client never sends.
std::string raw_exchange(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) answer.assign(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}

TEST(BearerCalls, LogoutAllWithoutContentLengthIsAnsweredAtOnce) {
    ServiceHarness svc;
    std::string token = svc.sign_in("curl@example.com");
    std::string answer = raw_exchange(svc.port(), "POST /api/users/me/logout-all HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                  "Authorization: Bearer " + token + "\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(svc.get("/api/users/me", token)->status, 401);
}

TEST(BearerCalls, MissingOrRefusedTokenIs401WithDetail) {
    ServiceHarness svc;
    std::string token = svc.sign_in("real@example.com");
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"", ""},
        {"Authorization", ""},
        {"Authorization", "Bearer"},
        {"Authorization", "Bearer "},
        {"Authorization", "Basic " + token},
        {"Authorization", token},
        {"Authorization", "Bearer " + token + "x"},
        {"Authorization", "Bearer ' OR '1'='1"},
        {"Authorization", "Bearer " + std::string(4000, 'A')},
    };
    for (const auto& [name, value] : headers) {
        SCOPED_TRACE(value.substr(0, 40));
        httplib::Headers h;
        if (!name.empty()) h.emplace(name, value);
        for (const char* path : {"/api/nodes/", "/api/users/me", "/api/users/me/config/1"}) {
            auto r = svc.client().Get(path, h);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 401);
            EXPECT_TRUE(body_of(r).at("detail").is_string());
        }
        auto r = svc.client().Post("/api/users/me/logout-all", h, "", "application/json");
        EXPECT_EQ(r->status, 401);
    }
    // The scheme name is case-insensitive.
    httplib::Headers lower{{"Authorization", "bearer " + token}};
    EXPECT_EQ(svc.client().Get("/api/users/me", lower)->status, 200);
}

TEST(BearerCalls, UnknownPathsAnswerJsonNotFound) {
    ServiceHarness svc;
    for (const char* path : {"/", "/api", "/api/users", "/api/users/me/config", "/api/nodes/1/extra"}) {
        SCOPED_TRACE(path);
        auto r = svc.get(path, svc.sign_in("paths@example.com"));
        EXPECT_EQ(r->status, 404);
        EXPECT_TRUE(body_of(r).at("detail").is_string());
    }
}

}  // namespace
