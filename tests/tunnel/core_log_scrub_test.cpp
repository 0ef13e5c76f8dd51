// What the core log hides: the share link and the user's id, whole, in
// another case or cut short, and nothing else.
#include <gtest/gtest.h>

#include "tunnel/control/core_log_scrub.h"

namespace {

using cn::tunnel::scrub_core_line;
using cn::tunnel::secrets_of_link;

const std::string kId = "2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d";
const std::string kLink = "vless://" + kId + "@203.0.113.7:443?security=reality&sni=example.com&pbk=abc#Home";

TEST(CoreLogScrub, SecretsOfALinkAreItsIdAsWrittenAndDecoded) {
    EXPECT_EQ(secrets_of_link(kLink), std::vector<std::string>{kId});
    EXPECT_EQ(secrets_of_link("vless://secret%2Dword%41long@h:443"),
              (std::vector<std::string>{"secret%2Dword%41long", "secret-wordAlong"}));
    EXPECT_EQ(secrets_of_link("vless://@h:443"), std::vector<std::string>{});
    EXPECT_EQ(secrets_of_link("not a link"), std::vector<std::string>{});
}

TEST(CoreLogScrub, HidesLinksIdsAndPiecesOfIds) {
    const std::string long_id = "thisisnotauuidbutaverylongsecretstringxyz";
    struct Case {
        const char* name;
        std::string secret;
        std::string line;
        std::string expected;
    } cases[] = {
        {"nothing secret", kId, "2026/12/17 23:17:30 [Warning] core: Xray 26.3.27 started",
         "2026/12/17 23:17:30 [Warning] core: Xray 26.3.27 started"},
        {"the whole link", kId, "bad link " + kLink + " here", "bad link vless://[hidden] here"},
        {"a link in quotes, another scheme case", kId, "got \"VLESS://x@y:1?a=b\", refused",
         "got \"vless://[hidden]\", refused"},
        {"the id", kId, "user " + kId + " rejected", "user [hidden id] rejected"},
        {"the id in capitals", kId, "user 2F6B8C3E-1D4A-4B7E-9C2A-5E8F0A1B3C4D", "user [hidden id]"},
        {"another UUID", kId, "id 00000000-0000-4000-8000-000000000000.", "id [hidden id]."},
        {"a non-UUID id cut short by the core", long_id,
         "Failed to start: main: > common/uuid: invalid UUID: thisisnotauuidbutaverylongsecretstring",
         "Failed to start: main: > common/uuid: invalid UUID: [hidden id]"},
        {"an eight-character piece", long_id, "near averylong end", "near [hidden id] end"},
        {"seven characters stay", long_id, "near averylo end", "near averylo end"},
        {"no secret known", "", "plain line", "plain line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> secrets;
        if (!c.secret.empty()) secrets.push_back(c.secret);
        EXPECT_EQ(scrub_core_line(c.line, secrets), c.expected);
    }
}

}  // namespace
