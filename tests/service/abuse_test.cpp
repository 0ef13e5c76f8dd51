// Attacks on signing in, one row each: the refusal the attack gets, and
// that the real owner of the address still signs in afterwards. Every row
// runs on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "service_harness.h"

using cn::service::SignInRules;
using cn::service::testing::Backend;
using cn::service::testing::backend_name;
using cn::service::testing::body_of;
using cn::service::testing::HarnessOptions;
using cn::service::testing::roomy_rules;
using cn::service::testing::ServiceHarness;
using nlohmann::json;

namespace {

const std::string kOwner = "owner@example.com";

std::string other_code(const std::string& code) { return code == "000000" ? "000001" : "000000"; }

httplib::Result request_code(const ServiceHarness& svc, const std::string& email) {
    return svc.post_json("/api/auth/request-code", json{{"email", email}}.dump());
}

httplib::Result guess(const ServiceHarness& svc, const std::string& email, const std::string& code) {
    return svc.post_json("/api/auth/verify", json{{"email", email}, {"code", code}}.dump());
}

// Wrong guesses for the owner's address until one is refused otherwise
// than "wrong code"; a new code is requested whenever the last one is spent.
httplib::Result guess_until_refused(ServiceHarness& svc, int at_most) {
    for (int i = 0; i < at_most; ++i) {
        if (i % 5 == 0) request_code(svc, kOwner);
        auto r = guess(svc, kOwner, other_code(svc.latest_code(kOwner)));
        if (!r || r->status != 400) return r;
    }
    return guess(svc, kOwner, "123456");
}

struct Attack {
    const char* name;
    std::function<void(SignInRules&)> rules;
    std::function<httplib::Result(ServiceHarness&)> attack;
    int status;
    const char* detail_part;  // in the refusal's detail text
    bool retry_after;
    // Before the owner signs in: how long they wait, and whether the code
    // they already hold is the one they use.
    std::chrono::seconds wait;
    bool uses_code_already_sent;
};

const Attack kAttacks[] = {
    {"guess budget survives new codes",
     [](SignInRules& r) {
         r.guess_budget = 10;
         r.code_tries = 5;
     },
     [](ServiceHarness& svc) { return guess_until_refused(svc, 40); }, 429, "Слишком много попыток входа", true,
     std::chrono::seconds(3600), false},
    {"second code inside the cooldown",
     [](SignInRules& r) { r.code_cooldown = std::chrono::seconds(60); },
     [](ServiceHarness& svc) {
         request_code(svc, kOwner);
         return request_code(svc, kOwner);
     },
     429, "Код уже отправлен", true, std::chrono::seconds(0), true},
    {"codes per hour for one address",
     [](SignInRules& r) { r.codes_per_hour = 3; },
     [](ServiceHarness& svc) {
         for (int i = 0; i < 3; ++i) request_code(svc, kOwner);
         return request_code(svc, kOwner);
     },
     429, "Слишком много кодов", true, std::chrono::seconds(0), true},
    {"one client asks codes for many addresses",
     [](SignInRules& r) { r.client_calls_per_minute = 5; },
     [](ServiceHarness& svc) {
         for (int i = 0; i < 5; ++i) request_code(svc, "victim" + std::to_string(i) + "@example.com");
         return request_code(svc, "victim9@example.com");
     },
     429, "Слишком много запросов", true, std::chrono::seconds(61), false},
    {"one client guesses across many addresses",
     [](SignInRules& r) { r.client_calls_per_minute = 5; },
     [](ServiceHarness& svc) {
         for (int i = 0; i < 5; ++i) guess(svc, "victim" + std::to_string(i) + "@example.com", "000000");
         return guess(svc, "victim9@example.com", "000000");
     },
     429, "Слишком много запросов", true, std::chrono::seconds(61), false},
    {"failed verifications everywhere open the breaker",
     [](SignInRules& r) { r.failed_verifications_per_minute = 5; },
     [](ServiceHarness& svc) {
         for (int i = 0; i < 5; ++i) guess(svc, "victim" + std::to_string(i) + "@example.com", "000000");
         return guess(svc, "victim9@example.com", "000000");
     },
     503, "Вход временно ограничен", true, std::chrono::seconds(61), false},
    {"cross-site text/plain body",
     [](SignInRules&) {},
     [](ServiceHarness& svc) {
         return svc.client().Post("/api/auth/request-code", json{{"email", kOwner}}.dump(), "text/plain");
     },
     415, "application/json", false, std::chrono::seconds(0), false},
    {"cross-site form body on verify",
     [](SignInRules&) {},
     [](ServiceHarness& svc) {
         return svc.client().Post("/api/auth/verify", json{{"email", kOwner}, {"code", "000000"}}.dump(),
                                  "application/x-www-form-urlencoded");
     },
     415, "application/json", false, std::chrono::seconds(0), false},
    {"body without a declared type",
     [](SignInRules&) {},
     [](ServiceHarness& svc) {
         return svc.client().Post("/api/auth/request-code", httplib::Headers{}, json{{"email", kOwner}}.dump(), "");
     },
     415, "application/json", false, std::chrono::seconds(0), false},
};

class AbuseTest : public ::testing::TestWithParam<Backend> {};

TEST_P(AbuseTest, EachAttackIsRefusedAndTheOwnerStillSignsIn) {
    for (const Attack& row : kAttacks) {
        SCOPED_TRACE(row.name);
        HarnessOptions options;
        options.backend = GetParam();
        options.rules = roomy_rules();
        row.rules(options.rules);
        ServiceHarness svc(options);

        auto refused = row.attack(svc);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, row.status);
        json body = body_of(refused);
        ASSERT_TRUE(body.at("detail").is_string()) << body.dump();
        EXPECT_NE(body["detail"].get<std::string>().find(row.detail_part), std::string::npos) << body.dump();
        EXPECT_EQ(refused->has_header("Retry-After"), row.retry_after);
        if (row.retry_after) {
            int wait = std::stoi(refused->get_header_value("Retry-After"));
            EXPECT_GE(wait, 1);
            EXPECT_LE(wait, 3600);
        }

        svc.advance(row.wait);
        if (!row.uses_code_already_sent) {
            auto asked = request_code(svc, kOwner);
            ASSERT_EQ(asked->status, 200) << asked->body;
        }
        auto r = guess(svc, kOwner, svc.latest_code(kOwner));
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(svc.get("/api/users/me", body_of(r).at("access_token"))->status, 200);
    }
}

// The cooldown refuses the second letter; the first code must still work
// after the refusal, which is what keeps a bystander from locking the owner out.
TEST_P(AbuseTest, RefusedRequestNeverReplacesTheCodeSent) {
    HarnessOptions options;
    options.backend = GetParam();
    options.rules.code_cooldown = std::chrono::seconds(60);
    ServiceHarness svc(options);
    ASSERT_EQ(request_code(svc, kOwner)->status, 200);
    std::string first = svc.latest_code(kOwner);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(request_code(svc, kOwner)->status, 429);
    EXPECT_EQ(svc.latest_code(kOwner), first);
    EXPECT_EQ(svc.log_lines().size(), 1u);
    EXPECT_EQ(guess(svc, kOwner, first)->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Backends, AbuseTest, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

}  // namespace
