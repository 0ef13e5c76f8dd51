// The direct document writer against nlohmann's tree writer, byte for byte.
#include <gtest/gtest.h>

#include <random>

#include "link_corpus.h"
#include "nlohmann_document.h"
#include "tunnel/config/share_link.h"

namespace {

using cn::tunnel::ShareLink;

int check_links(const std::vector<std::string>& links) {
    int written = 0;
    for (const auto& link : links) {
        auto parsed = cn::tunnel::parse_share_link(link);
        if (!parsed.ok()) continue;
        ++written;
        EXPECT_EQ(cn::tunnel::write_core_config(parsed.value()), cn::test::nlohmann_core_config(parsed.value()))
            << "link " << link;
    }
    return written;
}

TEST(CoreConfigWriter, MatchesNlohmannOnTheSeedCorpus) { EXPECT_GT(check_links(cn::test::seed_corpus()), 0); }

TEST(CoreConfigWriter, MatchesNlohmannOnTheUrlTestDataAndGeneratedLinks) {
    EXPECT_GT(check_links(cn::test::url_test_data_links()), 0);
    EXPECT_GT(check_links(cn::test::generated_links(3000)), 0);
}

// Values no link can give as easily: every ASCII byte, U+0080..U+10FFFF
// samples in every UTF-8 length, and the largest port.
TEST(CoreConfigWriter, MatchesNlohmannOnEveryCharacterClass) {
    std::vector<std::string> alphabet;
    for (int c = 0; c < 0x80; ++c) alphabet.push_back(std::string(1, static_cast<char>(c)));
    for (const char* multibyte : {"\xC2\x80", "\xC3\xA4", "\xDF\xBF", "\xE0\xA0\x80", "\xE2\x80\xA8", "\xEF\xBF\xBD",
                                  "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
        alphabet.push_back(multibyte);
    }
    std::mt19937 random(7);
    auto text = [&] {
        std::string s;
        for (auto n = random() % 12; n > 0; --n) s += alphabet[random() % alphabet.size()];
        return s;
    };
    for (int i = 0; i < 2000; ++i) {
        ShareLink link{text(), text(), static_cast<std::uint16_t>(i == 0 ? 65535 : random() % 65536),
                       text(), text(), text(), text(), text(), text()};
        ASSERT_EQ(cn::tunnel::write_core_config(link), cn::test::nlohmann_core_config(link)) << "case " << i;
    }
}

}  // namespace
