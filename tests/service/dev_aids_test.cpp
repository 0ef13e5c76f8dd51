// The development aids (the outbox, the demo client id) answer only
// requests whose Host names loopback: a page that rebinds its own name to
// 127.0.0.1 must read neither a code nor a share link.
#include <gtest/gtest.h>

#include <string>

#include "service_harness.h"

using cn::service::testing::body_of;
using cn::service::testing::HarnessOptions;
using cn::service::testing::ServiceHarness;
using nlohmann::json;

namespace {

struct HostRow {
    const char* host;  // "{port}" stands for the service's port
    bool answered;
};

const HostRow kHosts[] = {
    {"127.0.0.1:{port}", true},
    {"localhost:{port}", true},
    {"[::1]:{port}", true},
    {"127.0.0.2", true},
    {"localhost", true},
    {"rebound.attacker.example:{port}", false},
    {"127.0.0.1.attacker.example:{port}", false},
    {"localhost.attacker.example", false},
    {"127.0.0.1:{port}@attacker.example", false},
    {"[::1", false},
    {"127.0.0.1:", false},
    {"", false},
};

std::string with_port(std::string host, int port) {
    auto at = host.find("{port}");
    if (at != std::string::npos) host.replace(at, 6, std::to_string(port));
    return host;
}

TEST(DevAids, AnswerOnlyALoopbackHost) {
    HarnessOptions options;
    options.rules.demo_client_id = "11111111-2222-4333-8444-555555555555";
    ServiceHarness svc(options);
    const std::string email = "dev@example.com";
    std::string token = svc.sign_in(email);
    ASSERT_EQ(svc.post_json("/api/auth/request-code", json{{"email", email}}.dump())->status, 200);
    for (const HostRow& row : kHosts) {
        std::string host = with_port(row.host, svc.port());
        SCOPED_TRACE(host);
        httplib::Headers h{{"Host", host}};
        auto outbox = svc.client().Get("/api/dev/outbox?email=dev%40example.com", h);
        ASSERT_TRUE(outbox);
        h.emplace("Authorization", "Bearer " + token);
        auto link = svc.client().Get("/api/users/me/config/1", h);
        ASSERT_TRUE(link);
        if (row.answered) {
            EXPECT_EQ(outbox->status, 200) << outbox->body;
            EXPECT_EQ(body_of(outbox).at("code").get<std::string>().size(), 6u);
            EXPECT_EQ(link->status, 200) << link->body;
            EXPECT_NE(link->body.find(*options.rules.demo_client_id), std::string::npos);
        } else {
            EXPECT_EQ(outbox->status, 403) << outbox->body;
            EXPECT_EQ(outbox->body.find("code\""), std::string::npos);
            EXPECT_EQ(link->status, 403) << link->body;
            EXPECT_EQ(link->body.find("vless://"), std::string::npos);
        }
    }
}

// Without development aids the Host is not looked at: a deployment behind
// its own name keeps working.
TEST(DevAids, WithoutThemAnyHostIsServed) {
    HarnessOptions options;
    options.dev_outbox = false;
    ServiceHarness svc(options);
    httplib::Headers h{{"Host", "api.corvane.example"}};
    auto r = svc.client().Get("/api/nodes/", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
}

}  // namespace
