#include <gtest/gtest.h>

#include "url/url.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct FormCase {
    const char* input;
    Pairs expected;
};

TEST(FormUrlencoded, ParsesLikeTheStandard) {
    const FormCase cases[] = {
        {"", {}},
        {"a=b", {{"a", "b"}}},
        {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
        {"&&a=b&&", {{"a", "b"}}},                    // empty pieces dropped
        {"a", {{"a", ""}}},                           // no "=" gives an empty value
        {"=b", {{"", "b"}}},
        {"a==b=c", {{"a", "=b=c"}}},                  // split at the first "=" only
        {"a+b=c+d", {{"a b", "c d"}}},
        {"a=%2B%2b%41", {{"a", "++A"}}},
        {"a=%zz%4%", {{"a", "%zz%4%"}}},               // broken escapes stay
        {"%26=%3D", {{"&", "="}}},                    // decoded after splitting
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},        // repeats kept in order
        {"x=%E2%82%AC", {{"x", "\xE2\x82\xAC"}}},
        {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},           // invalid UTF-8 -> U+FFFD
        {"x=%E2%82", {{"x", "\xEF\xBF\xBD"}}},        // truncated sequence -> one U+FFFD
        {"x=%C3%28", {{"x", "\xEF\xBF\xBD("}}},
        {"x=\xC3", {{"x", "\xEF\xBF\xBD"}}},          // raw invalid bytes too
        {"x=%00", {{"x", std::string(1, '\0')}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cn::url::parse_form_urlencoded(c.input), c.expected) << "input: " << c.input;
    }
}

}  // namespace
