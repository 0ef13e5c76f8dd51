// Request lookup and content types over the packed fixture folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "bundle/content_server.h"
#include "bundle/request_path.h"

namespace cn::test {
const cn::bundle::Table& fixture_bundle();
}

namespace {

using cn::bundle::ContentServer;

std::string fixture_file(const std::string& rel) {
    std::ifstream in(std::string(CN_FIXTURE_DIR) + rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct LookupCase {
    const char* request;
    const char* key;
    const char* type;
};

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, AnswersFromTheExpectedRowWithItsType) {
    const auto& c = GetParam();
    ContentServer server(cn::test::fixture_bundle());
    auto answer = server.answer(c.request);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value().key, c.key);
    EXPECT_EQ(answer.value().content_type, c.type);
    EXPECT_EQ(*answer.value().body, fixture_file(c.key));
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, Lookup,
    ::testing::Values(
        LookupCase{"/", "/index.html", "text/html"},
        LookupCase{"", "/index.html", "text/html"},
        LookupCase{"/index.html", "/index.html", "text/html"},
        LookupCase{"/locations", "/locations/index.html", "text/html"},
        LookupCase{"/locations/", "/locations/index.html", "text/html"},
        LookupCase{"/locati%6Fns", "/locations/index.html", "text/html"},
        LookupCase{"/%6c%6F%63ations", "/locations/index.html", "text/html"},
        LookupCase{"/about", "/about/index.html", "text/html"},
        LookupCase{"/200", "/200.html", "text/html"},
        LookupCase{"/no/such/route", "/index.html", "text/html"},
        LookupCase{"/assets/missing-0000.js", "/index.html", "text/html"},
        LookupCase{"/assets/entry-1a2b.js", "/assets/entry-1a2b.js", "text/javascript"},
        LookupCase{"/assets/style-3c4d.css", "/assets/style-3c4d.css", "text/css"},
        LookupCase{"/assets/builds/latest.json", "/assets/builds/latest.json", "application/json"},
        LookupCase{"/img/map.svg", "/img/map.svg", "image/svg+xml"},
        LookupCase{"/img/waves.png", "/img/waves.png", "image/png"},
        LookupCase{"/img/earth.webp", "/img/earth.webp", "image/webp"},
        LookupCase{"/video/waves.mp4", "/video/waves.mp4", "video/mp4"},
        // Only one trailing slash goes: "//" leaves "/locations/" which names no row.
        LookupCase{"/locations//", "/index.html", "text/html"},
        // Invalid UTF-8 after decoding becomes U+FFFD, which the fixture's odd file carries.
        LookupCase{"/odd-%FF.txt", "/odd-\xEF\xBF\xBD.txt", "text/plain"},
        LookupCase{"/odd-%C3.txt", "/odd-\xEF\xBF\xBD.txt", "text/plain"},
        LookupCase{"/odd-%EF%BF%BD.txt", "/odd-\xEF\xBF\xBD.txt", "text/plain"},
        // An incomplete escape is kept as written.
        LookupCase{"/locations%6", "/index.html", "text/html"}));

TEST(PercentDecode, ReplacesEachMaximalIllFormedRunOnce) {
    using cn::bundle::percent_decode_lossy;
    EXPECT_EQ(percent_decode_lossy("/a%20b"), "/a b");
    EXPECT_EQ(percent_decode_lossy("/%D0%BF"), "/\xD0\xBF");
    EXPECT_EQ(percent_decode_lossy("/%FF%FE"), "/\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(percent_decode_lossy("/%E2%82x"), "/\xEF\xBF\xBDx");         // truncated 3-byte sequence
    EXPECT_EQ(percent_decode_lossy("/%ED%A0%80"), "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(percent_decode_lossy("/%C0%AF"), "/\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    EXPECT_EQ(percent_decode_lossy("/%zz%4"), "/%zz%4");
}

TEST(Bundle, IdenticalFilesShareOneBody) {
    const auto& table = cn::test::fixture_bundle();
    auto body_of = [&](std::string_view key) {
        for (const auto& row : table.rows)
            if (row.path == key) return row.body;
        ADD_FAILURE() << "no row " << key;
        return std::size_t(-1);
    };
    EXPECT_EQ(body_of("/index.html"), body_of("/200.html"));
    EXPECT_EQ(body_of("/index.html"), body_of("/404.html"));
    EXPECT_NE(body_of("/index.html"), body_of("/locations/index.html"));
    std::set<std::size_t> used;
    for (const auto& row : table.rows) used.insert(row.body);
    EXPECT_EQ(used.size(), table.bodies.size());
    EXPECT_EQ(table.rows.size(), table.bodies.size() + 2);
}

TEST(Bundle, RepeatedAnswersShareTheInflatedBody) {
    ContentServer server(cn::test::fixture_bundle());
    auto first = server.answer("/assets/entry-1a2b.js");
    auto second = server.answer("/assets/entry-1a2b.js");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first.value().body.get(), second.value().body.get());
}

TEST(Bundle, ThePolicyGoesWithHtmlAnswersOnly) {
    const auto& fixture = cn::test::fixture_bundle();
    const cn::bundle::Table table{fixture.rows, fixture.bodies, "default-src 'self'"};
    ContentServer server(table);
    for (const char* html : {"/", "/locations", "/no/such/page"}) {
        auto answer = server.answer(html);
        ASSERT_TRUE(answer.ok()) << html;
        EXPECT_EQ(answer.value().security_policy, "default-src 'self'") << html;
    }
    auto script = server.answer("/assets/entry-1a2b.js");
    ASSERT_TRUE(script.ok());
    EXPECT_EQ(script.value().security_policy, "");
    // A bundle packed without a policy (the test fixtures) sends none.
    auto plain = ContentServer(fixture).answer("/");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value().security_policy, "");
}

TEST(Bundle, WithoutAStartPageAnUnknownPathIsAnError) {
    static const cn::bundle::Row rows[] = {{"/a.txt", 0}};
    static const cn::bundle::Body bodies[] = {{nullptr, 0, 0}};
    cn::bundle::Table table{rows, bodies};
    ContentServer server(table);
    EXPECT_FALSE(server.answer("/b").ok());
}

TEST(Bundle, CorruptBodyIsAnErrorNotACrash) {
    static const cn::bundle::Row rows[] = {{"/index.html", 0}};
    static const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    static const cn::bundle::Body bodies[] = {{junk, sizeof junk, 100}};
    cn::bundle::Table table{rows, bodies};
    ContentServer server(table);
    EXPECT_FALSE(server.answer("/").ok());
}

}  // namespace
