// Browser access: which origins get CORS headers, on preflights and on
// real answers (errors included, so the page can read `detail`).
#include <gtest/gtest.h>

#include "cors_policy.h"
#include "service_harness.h"

using cn::service::CorsPolicy;
using cn::service::testing::body_of;
using cn::service::testing::HarnessOptions;
using cn::service::testing::ServiceHarness;

namespace {

httplib::Result preflight(const ServiceHarness& svc, const std::string& path, const std::string& origin) {
    httplib::Headers h{{"Access-Control-Request-Method", "POST"},
                       {"Access-Control-Request-Headers", "authorization, content-type"}};
    if (!origin.empty()) h.emplace("Origin", origin);
    return svc.client().Options(path, h);
}

// By default exactly the client's two origins: the Linux shell's and the
// Windows shell's (WebView2 serves the UI on https://app.localhost).
const char* kAllowed[] = {"app://localhost", "https://app.localhost"};
const char* kRefused[] = {"https://evil.example", "http://127.0.0.1.evil.example", "http://127.0.0.1:80.evil.example",
                          "http://localhost:abc", "https://localhost:3000", "app://localhost.evil", "null",
                          "APP://LOCALHOST", "http://127.0.0.1:123456",
                          // any local web server, such as a page another program serves
                          "http://127.0.0.1:5173", "http://localhost:3000", "http://localhost",
                          "http://app.localhost", "https://app.localhost:8443", "https://app.localhost.evil.example"};

TEST(Cors, PreflightFromAllowedOriginsEchoesTheOrigin) {
    ServiceHarness svc;
    for (const char* origin : kAllowed) {
        for (const char* path : {"/api/auth/request-code", "/api/nodes/", "/api/users/me/config/1"}) {
            SCOPED_TRACE(std::string(origin) + " " + path);
            auto r = preflight(svc, path, origin);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 204);
            EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), origin);
            EXPECT_NE(r->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
            EXPECT_NE(r->get_header_value("Access-Control-Allow-Methods").find("GET"), std::string::npos);
            EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Authorization, Content-Type");
            EXPECT_EQ(r->get_header_value("Vary"), "Origin");
            EXPECT_EQ(r->get_header_value_count("Access-Control-Allow-Origin"), 1u);
            EXPECT_FALSE(r->has_header("Access-Control-Allow-Credentials"));
        }
    }
}

TEST(Cors, RefusedOriginsGetNoCorsHeaders) {
    ServiceHarness svc;
    std::string token = svc.sign_in("cors@example.com");
    for (const char* origin : kRefused) {
        SCOPED_TRACE(origin);
        auto r = preflight(svc, "/api/nodes/", origin);
        ASSERT_TRUE(r);
        EXPECT_GE(r->status, 400);
        EXPECT_LT(r->status, 500);
        for (const auto& [name, value] : r->headers) EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << name;
        // The real call works (a browser would hide it), without CORS headers.
        httplib::Headers h{{"Origin", origin}, {"Authorization", "Bearer " + token}};
        auto get = svc.client().Get("/api/nodes/", h);
        EXPECT_EQ(get->status, 200);
        EXPECT_FALSE(get->has_header("Access-Control-Allow-Origin"));
    }
    // No Origin at all is no preflight either.
    auto r = preflight(svc, "/api/nodes/", "");
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
}

TEST(Cors, AnswersToAllowedOriginsCarryTheOriginErrorsIncluded) {
    ServiceHarness svc;
    std::string token = svc.sign_in("answers@example.com");
    struct Call {
        std::string method, path, token, body;
        int status;
    };
    const Call calls[] = {
        {"GET", "/api/nodes/", token, "", 200},
        {"GET", "/api/users/me", "", "", 401},
        {"GET", "/api/users/me/config/404", token, "", 404},
        {"POST", "/api/auth/verify", "", "{", 422},
        {"POST", "/api/auth/request-code", "", R"({"email":"x"})", 400},
        {"GET", "/api/no-such-path", "", "", 404},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.method + " " + c.path);
        httplib::Headers h{{"Origin", "app://localhost"}};
        if (!c.token.empty()) h.emplace("Authorization", "Bearer " + c.token);
        auto r = c.method == "GET" ? svc.client().Get(c.path, h) : svc.client().Post(c.path, h, c.body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "app://localhost");
        EXPECT_EQ(r->get_header_value("Vary"), "Origin");
    }
}

TEST(Cors, ConfiguredOriginsReplaceTheDefaults) {
    HarnessOptions opt;
    opt.cors_origins = {"https://ui.example:*", "app://corvane"};
    ServiceHarness svc(opt);
    EXPECT_EQ(preflight(svc, "/api/nodes/", "https://ui.example:8443")->status, 204);
    EXPECT_EQ(preflight(svc, "/api/nodes/", "app://corvane")->status, 204);
    EXPECT_GE(preflight(svc, "/api/nodes/", "app://localhost")->status, 400);
    EXPECT_GE(preflight(svc, "/api/nodes/", "https://app.localhost")->status, 400);
}

TEST(CorsPolicyPatterns, WildcardsAndMalformedPatternsAreRejected) {
    for (const char* p : {"app://localhost", "http://127.0.0.1:*", "https://a.example", "http://[::1]:*"})
        EXPECT_TRUE(CorsPolicy::valid_pattern(p)) << p;
    for (const char* p : {"", "*", "null", "localhost", "http://*", "http://*.example", "http://a.example/",
                          "http://a.example:*/x", "://a", "http://:8080"})
        EXPECT_FALSE(CorsPolicy::valid_pattern(p)) << p;
}

}  // namespace
