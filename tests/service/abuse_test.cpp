// Attacks on signing in, one row each: the refusal the attack gets, and
// that the real owner of the address still signs in afterwards. Every row
// runs on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// Three wrong guesses on each of `at_most` fresh codes for the owner's
// address, then one more on the last: the answer to that one.
httplib::Result guess_until_refused(ServiceHarness& svc, int at_most) {
    for (int i = 0; i < at_most; ++i) {
        request_code(svc, kOwner);
        std::string wrong = other_code(svc.latest_code(kOwner));
        for (int t = 0; t < 2; ++t) guess(svc, kOwner, wrong);
        auto r = guess(svc, kOwner, wrong);
        if (!r || r->status != 400) return r;
    }
    return guess(svc, kOwner, other_code(svc.latest_code(kOwner)));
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
    // Guesses without a live code cost the owner nothing.
    {"eleven guesses for an address that has no code",
     [](SignInRules& r) { r = SignInRules{}; },
     [](ServiceHarness& svc) {
         for (int i = 0; i < 10; ++i) guess(svc, kOwner, "000000");
         return guess(svc, kOwner, "000000");
     },
     400, "не запрашивался", false, std::chrono::seconds(0), false},
    // Each code has its own tries; a stranger who spends them (and a
    // new code's too) leaves the owner free to ask for a fresh one at once.
    {"a stranger spends code after code",
     [](SignInRules& r) {
         r.code_tries = 3;
         r.code_cooldown = std::chrono::seconds(60);
     },
     [](ServiceHarness& svc) { return guess_until_refused(svc, 4); }, 400, "запросите новый", false,
     std::chrono::seconds(0), false},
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
    {"failed verifications everywhere slow the failing network",
     [](SignInRules& r) { r.failed_verifications_per_minute = 5; },
     [](ServiceHarness& svc) {
         for (int i = 0; i < 5; ++i) guess(svc, "victim" + std::to_string(i) + "@example.com", "000000");
         return guess(svc, "victim9@example.com", "000000");
     },
     429, "Вход временно ограничен", true, std::chrono::seconds(61), false},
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

// Attacks spread over many addresses of one network, or over many networks,
// driven through the service itself since every HTTP caller here is
// 127.0.0.1. The owner calls from a network of their own.
struct SpreadAttack {
    const char* name;
    std::function<void(SignInRules&)> rules;
    // Callers' addresses, each making one wrong verification in turn.
    std::vector<std::string> sources;
    int last_status;  // what the last of them gets
    const char* owner_source;
};

std::vector<std::string> numbered(const std::string& stem, int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) out.push_back(stem + std::to_string(i));
    return out;
}

const SpreadAttack kSpreadAttacks[] = {
    {"one IPv6 /64, many addresses", [](SignInRules& r) { r.client_calls_per_minute = 5; },
     numbered("2001:db8:5:6::", 6), 429, "2001:db8:5:7::1"},
    {"one IPv4 /24, many addresses", [](SignInRules& r) { r.client_calls_per_minute = 5; },
     numbered("198.51.100.", 6), 429, "198.51.101.1"},
    {"an IPv4-mapped address is its IPv4 /24", [](SignInRules& r) { r.client_calls_per_minute = 5; },
     {"198.51.100.1", "::ffff:198.51.100.2", "198.51.100.3", "::ffff:198.51.100.4", "198.51.100.5",
      "::ffff:198.51.100.6"},
     429, "203.0.113.9"},
    // 21 networks open the breaker; the failing ones wait, the owner's
    // correct code from a clean network still signs in.
    {"failures from 21 networks", [](SignInRules& r) { r.failed_verifications_per_minute = 20; },
     [] {
         std::vector<std::string> s;
         for (int i = 1; i <= 21; ++i) s.push_back("10." + std::to_string(i) + ".0.1");
         s.push_back("10.1.0.1");
         return s;
     }(),
     429, "203.0.113.9"},
};

TEST_P(AbuseTest, AttacksSpreadOverAddressesMeetPrefixLimitsAndSpareTheOwner) {
    for (const SpreadAttack& row : kSpreadAttacks) {
        SCOPED_TRACE(row.name);
        HarnessOptions options;
        options.backend = GetParam();
        row.rules(options.rules);
        ServiceHarness svc(options);
        auto& service = svc.service();
        const std::string wrong = json{{"email", "victim@example.com"}, {"code", "000000"}}.dump();
        int last = 0;
        for (std::size_t i = 0; i < row.sources.size(); ++i) {
            last = service.verify(wrong, row.sources[i]).status;
            if (i + 1 < row.sources.size()) EXPECT_EQ(last, 400) << row.sources[i];
        }
        EXPECT_EQ(last, row.last_status);
        ASSERT_EQ(service.request_code(json{{"email", kOwner}}.dump(), row.owner_source).status, 200);
        std::string right = json{{"email", kOwner}, {"code", svc.latest_code(kOwner)}}.dump();
        auto signed_in = service.verify(right, row.owner_source);
        EXPECT_EQ(signed_in.status, 200) << signed_in.body.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, AbuseTest, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

}  // namespace
