// Sign-in by e-mail code over real HTTP: code delivery, verification,
// expiry, the try limit and the error shapes the sign-in screen reads.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "service_harness.h"

using cn::service::testing::body_of;
using cn::service::testing::HarnessOptions;
using cn::service::testing::ServiceHarness;
using nlohmann::json;

namespace {

json verify_body(const std::string& email, const std::string& code) { return json{{"email", email}, {"code", code}}; }

std::string other_code(const std::string& code) { return code == "000000" ? "000001" : "000000"; }

TEST(SignIn, CodeIsDeliveredToLogAndOutboxAndVerifiesOnce) {
    ServiceHarness svc;
    auto r = svc.post_json("/api/auth/request-code", R"({"email":"Ivan@Example.COM"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(body_of(r).is_object());

    // Addresses are compared in lower case, so either spelling finds it.
    std::string code = svc.latest_code("ivan@example.com");
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
    auto lines = svc.log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ivan@example.com"), std::string::npos);
    EXPECT_NE(lines[0].find(code), std::string::npos);

    r = svc.post_json("/api/auth/verify", verify_body("IVAN@example.com", code).dump());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    json ok = body_of(r);
    EXPECT_EQ(ok.at("token_type"), "bearer");
    std::string token = ok.at("access_token").get<std::string>();
    EXPECT_GE(token.size(), 22u);  // at least 128 bits in base64
    EXPECT_EQ(svc.get("/api/users/me", token)->status, 200);

    // The code is spent.
    r = svc.post_json("/api/auth/verify", verify_body("ivan@example.com", code).dump());
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(body_of(r).at("detail").is_string());
}

TEST(SignIn, EveryRequestMakesAFreshCodeAndOnlyTheLatestCounts) {
    ServiceHarness svc;
    std::string first, second;
    // Two draws may coincide by chance (one in a million); draw until they differ.
    svc.post_json("/api/auth/request-code", R"({"email":"a@example.com"})");
    first = svc.latest_code("a@example.com");
    for (int i = 0; i < 5 && (second.empty() || second == first); ++i) {
        svc.post_json("/api/auth/request-code", R"({"email":"a@example.com"})");
        second = svc.latest_code("a@example.com");
    }
    ASSERT_NE(first, second);
    EXPECT_EQ(svc.post_json("/api/auth/verify", verify_body("a@example.com", first).dump())->status, 400);
    EXPECT_EQ(svc.post_json("/api/auth/verify", verify_body("a@example.com", second).dump())->status, 200);
}

TEST(SignIn, SameAddressSignsInAsTheSameUser) {
    ServiceHarness svc;
    auto me1 = body_of(svc.get("/api/users/me", svc.sign_in("same@example.com")));
    auto me2 = body_of(svc.get("/api/users/me", svc.sign_in("SAME@example.com")));
    EXPECT_EQ(me1.at("referral_code"), me2.at("referral_code"));
    auto other = body_of(svc.get("/api/users/me", svc.sign_in("other@example.com")));
    EXPECT_NE(me1.at("referral_code"), other.at("referral_code"));
}

TEST(SignIn, CodeExpiresAfterItsLifetime) {
    HarnessOptions opt;
    opt.rules.code_lifetime = std::chrono::seconds(60);
    ServiceHarness svc(opt);
    svc.post_json("/api/auth/request-code", R"({"email":"late@example.com"})");
    std::string code = svc.latest_code("late@example.com");
    svc.advance(std::chrono::seconds(59));
    auto r = svc.post_json("/api/auth/verify", verify_body("late@example.com", other_code(code)).dump());
    EXPECT_EQ(body_of(r).at("detail"), "Неверный код");
    svc.advance(std::chrono::seconds(1));
    r = svc.post_json("/api/auth/verify", verify_body("late@example.com", code).dump());
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(body_of(r).at("detail"), "Код истёк, запросите новый");
    // A new request starts a new lifetime.
    svc.post_json("/api/auth/request-code", R"({"email":"late@example.com"})");
    r = svc.post_json("/api/auth/verify", verify_body("late@example.com", svc.latest_code("late@example.com")).dump());
    EXPECT_EQ(r->status, 200);
}

TEST(SignIn, TriesAreLimitedAndANewCodeResetsThem) {
    HarnessOptions opt;
    opt.rules.code_tries = 3;
    ServiceHarness svc(opt);
    svc.post_json("/api/auth/request-code", R"({"email":"guess@example.com"})");
    std::string code = svc.latest_code("guess@example.com");
    std::string wrong = other_code(code);
    EXPECT_EQ(body_of(svc.post_json("/api/auth/verify", verify_body("guess@example.com", wrong).dump())).at("detail"),
              "Неверный код");
    EXPECT_EQ(body_of(svc.post_json("/api/auth/verify", verify_body("guess@example.com", wrong).dump())).at("detail"),
              "Неверный код");
    auto r = svc.post_json("/api/auth/verify", verify_body("guess@example.com", wrong).dump());
    EXPECT_EQ(r->status, 400);
    std::string exhausted = body_of(r).at("detail").get<std::string>();
    EXPECT_NE(exhausted, "Неверный код");
    // Even the right code is refused once the tries are spent: the code is gone.
    r = svc.post_json("/api/auth/verify", verify_body("guess@example.com", code).dump());
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(body_of(r).at("detail").get<std::string>().find("запросите новый"), std::string::npos);

    svc.post_json("/api/auth/request-code", R"({"email":"guess@example.com"})");
    code = svc.latest_code("guess@example.com");
    svc.post_json("/api/auth/verify", verify_body("guess@example.com", other_code(code)).dump());
    EXPECT_EQ(svc.post_json("/api/auth/verify", verify_body("guess@example.com", code).dump())->status, 200);
}

TEST(SignIn, VerifyWithoutARequestedCodeIsRefused) {
    ServiceHarness svc;
    auto r = svc.post_json("/api/auth/verify", verify_body("nobody@example.com", "123456").dump());
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(body_of(r).at("detail").is_string());
}

TEST(SignIn, MalformedAddressesGetARussianDetail) {
    ServiceHarness svc;
    for (const char* email : {"", "plain", "@example.com", "a@", "a@b", "a@@example.com", "a b@example.com",
                              "a..b@example.com", ".a@example.com", "a@-example.com", "a@example..com",
                              "a@example.c0m", "иван@example.com", "a@example.com'; DROP TABLE users;--"}) {
        SCOPED_TRACE(email);
        for (const char* path : {"/api/auth/request-code", "/api/auth/verify"}) {
            auto r = svc.post_json(path, verify_body(email, "123456").dump());
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 400);
            EXPECT_EQ(body_of(r).at("detail"), "Некорректный email");
        }
    }
    EXPECT_TRUE(svc.log_lines().empty());
}

TEST(SignIn, ValidAddressesOfUnusualShapeAreAccepted) {
    ServiceHarness svc;
    for (const char* email : {"o'reilly+vpn@example.com", "  padded@example.com  ", "x@sub.domain.xn--p1ai",
                              "a-b_c.d@ex-ample.org"}) {
        SCOPED_TRACE(email);
        EXPECT_EQ(svc.post_json("/api/auth/request-code", json{{"email", email}}.dump())->status, 200);
    }
}

TEST(SignIn, BodyValidationErrorsAreListsWithMsg) {
    ServiceHarness svc;
    struct Case {
        const char* path;
        std::string body;
        const char* first_type;
    };
    const Case cases[] = {
        {"/api/auth/request-code", "", "missing"},
        {"/api/auth/request-code", "{", "json_invalid"},
        {"/api/auth/request-code", "email=a@example.com", "json_invalid"},
        {"/api/auth/request-code", "[\"a@example.com\"]", "model_attributes_type"},
        {"/api/auth/request-code", "{}", "missing"},
        {"/api/auth/request-code", R"({"email":null})", "missing"},
        {"/api/auth/request-code", R"({"email":42})", "string_type"},
        {"/api/auth/request-code", R"({"email":["a@example.com"]})", "string_type"},
        {"/api/auth/verify", R"({"email":"a@example.com"})", "missing"},
        {"/api/auth/verify", R"({"email":"a@example.com","code":123456})", "string_type"},
        {"/api/auth/verify", "\"\xff\xfe\"", "json_invalid"},
        // Found by the fuzzer: a number too large for a double was a 500.
        {"/api/auth/request-code", "1111111111111111111e1111", "json_invalid"},
        {"/api/auth/verify", R"({"email":"a@example.com","code":"1","n":-1e400})", "json_invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        auto r = svc.post_json(c.path, c.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 422);
        json detail = body_of(r).at("detail");
        ASSERT_TRUE(detail.is_array());
        ASSERT_FALSE(detail.empty());
        EXPECT_TRUE(detail[0].at("msg").is_string());
        EXPECT_FALSE(detail[0].at("msg").get<std::string>().empty());
        EXPECT_TRUE(detail[0].at("loc").is_array());
        EXPECT_EQ(detail[0].at("type"), c.first_type);
    }
    // Both missing fields are reported, not only the first.
    auto r = svc.post_json("/api/auth/verify", "{}");
    EXPECT_EQ(body_of(r).at("detail").size(), 2u);
}

TEST(SignIn, OversizedBodyIsRefusedWithoutAServerError) {
    ServiceHarness svc;
    std::string huge = R"({"email":")" + std::string(200 * 1024, 'a') + R"(@example.com"})";
    auto r = svc.post_json("/api/auth/request-code", huge);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(body_of(r).at("detail").is_string());
}

TEST(SignIn, DevelopmentOutboxIsOffUnlessAskedFor) {
    HarnessOptions opt;
    opt.dev_outbox = false;
    ServiceHarness svc(opt);
    EXPECT_EQ(svc.post_json("/api/auth/request-code", R"({"email":"a@example.com"})")->status, 200);
    auto r = svc.get("/api/dev/outbox?email=a@example.com");
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body.find("code\""), std::string::npos);
    // The log line is still the delivery.
    EXPECT_EQ(svc.log_lines().size(), 1u);
}

TEST(SignIn, DevelopmentOutboxAnswersPerAddress) {
    ServiceHarness svc;
    EXPECT_EQ(svc.get("/api/dev/outbox?email=none@example.com")->status, 404);
    EXPECT_EQ(svc.get("/api/dev/outbox")->status, 422);
    svc.post_json("/api/auth/request-code", R"({"email":"one@example.com"})");
    json letter = body_of(svc.get("/api/dev/outbox?email=ONE%40example.com"));
    EXPECT_EQ(letter.at("email"), "one@example.com");
    EXPECT_EQ(letter.at("code").get<std::string>().size(), 6u);
}

}  // namespace

namespace {

TEST(SignIn, ParallelVerifiesSpendACodeOnce) {
    ServiceHarness svc;
    svc.post_json("/api/auth/request-code", R"({"email":"race@example.com"})");
    std::string body = verify_body("race@example.com", svc.latest_code("race@example.com")).dump();
    std::atomic<int> granted{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            auto r = svc.post_json("/api/auth/verify", body);
            (r && r->status == 200 ? granted : refused)++;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(refused, 7);
}

TEST(SignIn, ManyUsersSigningInAtOnceAllSucceed) {
    ServiceHarness svc;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                try {
                    std::string token = svc.sign_in("user" + std::to_string(t) + "x" + std::to_string(i) + "@example.com");
                    if (svc.get("/api/nodes/", token)->status != 200) ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
