// The fast share-link path against the full URL parser: wherever the fast
// path answers, the full path answers the same.
#include <gtest/gtest.h>

#include "link_corpus.h"
#include "tunnel/config/share_link.h"

namespace {

using cn::tunnel::parse_share_link_fast;
using cn::tunnel::parse_share_link_full;
using cn::tunnel::ShareLink;

std::string describe(const ShareLink& l) {
    return "id=" + l.id + " address=" + l.address + " port=" + std::to_string(l.port) + " sni=" + l.sni +
           " pbk=" + l.pbk + " sid=" + l.sid + " fp=" + l.fp + " flow=" + l.flow + " spx=" + l.spx;
}

// Number of links the fast path answered; each answer checked.
int check_agreement(const std::vector<std::string>& links) {
    int answered = 0;
    for (const auto& link : links) {
        auto fast = parse_share_link_fast(link);
        if (!fast) continue;
        ++answered;
        auto full = parse_share_link_full(link);
        if (!full.ok()) {
            ADD_FAILURE() << "fast path accepted what the URL parser refuses (" << full.error() << "): " << link;
        } else if (!(full.value() == *fast)) {
            ADD_FAILURE() << "link " << link << "\n fast: " << describe(*fast) << "\n full: " << describe(full.value());
        }
    }
    return answered;
}

TEST(ShareLinkFastPath, AgreesWithTheFullParserOnTheSeedCorpus) {
    auto seeds = cn::test::seed_corpus();
    ASSERT_FALSE(seeds.empty()) << "no seeds in " << CN_FUZZ_SEEDS;
    EXPECT_GT(check_agreement(seeds), 0);
}

TEST(ShareLinkFastPath, AgreesWithTheFullParserOnTheUrlTestData) {
    auto links = cn::test::url_test_data_links();
    ASSERT_GT(links.size(), 891u);
    EXPECT_GT(check_agreement(links), 0);
}

TEST(ShareLinkFastPath, AgreesWithTheFullParserOnGeneratedLinks) {
    EXPECT_GT(check_agreement(cn::test::generated_links(6000)), 0);
}

// What the fast path takes and what it leaves to the full parser.
TEST(ShareLinkFastPath, TakesOnlyTheUsualShape) {
    const struct {
        const char* link;
        bool taken;
    } cases[] = {
        {"vless://u@h:443?sni=s&fp=x#f", true},
        {"VLESS://u@Host:1/path?sni=a+b%2B", true},
        {"vless://h", true},
        {"vless://u:secret@h:", true},
        {" vless://u@h", false},         // trimmed by the parser
        {"vless://u@h\t:1", false},      // tab removed by the parser
        {"vless://u@h\xC3\xA4", false},  // non-ASCII host: percent-encoded
        {"vless://u@[::1]:1", false},    // IPv6 literal
        {"vless://u@h^:1", false},       // forbidden host code point: fails
        {"vless://u@h:70000", false},    // port out of range: fails
        {"vless://u@h:1x", false},
        {"vless://u@:1", false},         // empty host: fails
        {"vless://u@", false},
        {"vless://a@b@h", false},        // second "@" is encoded into the user
        {"vless://u{@h", false},         // user character that is encoded
        {"vless://u@h?sni=<", false},    // query character that is encoded
        {"vless:opaque?sni=s", false},   // no authority
        {"https://u@h", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_share_link_fast(c.link).has_value(), c.taken) << c.link;
}

}  // namespace
