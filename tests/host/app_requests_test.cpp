// What both window shells answer to a request of the web view to the app
// origin: status, headers with the content security policy, body. Run on
// both platforms over the packed fixture folder.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "main/app_requests.h"
#include "policy/app_origin.h"

namespace cn::test {
const cn::bundle::Table& fixture_bundle();
}

namespace {

using cn::host::answer_app_request;

constexpr const char* kPolicy = "default-src 'self'";

std::map<std::string, std::string> headers_of(const cn::host::AppAnswer& a) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : a.headers) EXPECT_TRUE(out.emplace(name, value).second) << "twice: " << name;
    return out;
}

struct RequestCase {
    const char* path;  // after the app origin
    const char* type;
    bool policy;
};

TEST(AppRequests, EveryHtmlAnswerCarriesThePolicyAndEveryAnswerItsType) {
    const auto& fixture = cn::test::fixture_bundle();
    const cn::bundle::Table table{fixture.rows, fixture.bodies, kPolicy};
    cn::bundle::ContentServer server(table);
    const RequestCase cases[] = {
        {"", "text/html", true},
        {"/", "text/html", true},
        {"/locations?from=tray#top", "text/html", true},
        {"/no/such/page", "text/html", true},
        {"/assets/entry-1a2b.js?v=1", "text/javascript", false},
        {"/assets/style-3c4d.css", "text/css", false},
        {"/img/waves.png", "image/png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto answer = answer_app_request(server, std::string(cn::policy::kAppOrigin) + c.path);
        EXPECT_EQ(answer.status, 200);
        auto headers = headers_of(answer);
        EXPECT_EQ(headers["Content-Type"], c.type);
        EXPECT_EQ(answer.content_type, c.type);
        EXPECT_EQ(headers.count("Content-Security-Policy"), c.policy ? 1u : 0u);
        if (c.policy) {
            EXPECT_EQ(headers["Content-Security-Policy"], kPolicy);
        }
        ASSERT_TRUE(answer.body);
        EXPECT_FALSE(answer.body->empty());
    }
}

TEST(AppRequests, QueryAndFragmentDoNotReachTheLookup) {
    cn::bundle::ContentServer server(cn::test::fixture_bundle());
    auto plain = answer_app_request(server, std::string(cn::policy::kAppOrigin) + "/about");
    auto decorated = answer_app_request(server, std::string(cn::policy::kAppOrigin) + "/about?x=/img/waves.png#/");
    ASSERT_TRUE(plain.body && decorated.body);
    EXPECT_EQ(*plain.body, *decorated.body);
    auto start = answer_app_request(server, std::string(cn::policy::kAppOrigin) + "/");
    EXPECT_NE(*plain.body, *start.body);
}

TEST(AppRequests, ABrokenBundleIsAServerErrorWithItsReason) {
    const auto& fixture = cn::test::fixture_bundle();
    const cn::bundle::Table empty{{}, fixture.bodies};
    cn::bundle::ContentServer server(empty);
    auto answer = answer_app_request(server, std::string(cn::policy::kAppOrigin) + "/");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(headers_of(answer)["Content-Type"], "text/plain; charset=utf-8");
    EXPECT_EQ(headers_of(answer).count("Content-Security-Policy"), 0u);
    ASSERT_TRUE(answer.body);
    EXPECT_EQ(*answer.body, "the bundle has no start page");
}

}  // namespace
