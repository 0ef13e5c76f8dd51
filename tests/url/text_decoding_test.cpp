// The shared UTF-8 decoder and percent-decoder, on the edge cases where the
// separate copies they replaced used to disagree: overlong forms,
// surrogates, code points above U+10FFFF and cut-off sequences are all
// ill-formed, each maximal ill-formed subsequence counting once.
#include <gtest/gtest.h>

#include "common/percent_decode.h"
#include "common/utf8.h"
#include "url/idna.h"

namespace {

struct DecodeCase {
    const char* what;
    std::string bytes;
    std::u32string code_points;
};

TEST(Utf8, DecodesLikeTheEncodingStandard) {
    const DecodeCase cases[] = {
        {"ASCII", "az\x7F", U"az\x7F"},
        {"every length", "\xC2\x80\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", U"\u0080\u20AC\U0001F600\U0010FFFF"},
        {"lone continuation bytes", "\x80\xBF", U"\uFFFD\uFFFD"},
        {"overlong two-byte forms (C0, C1 leads)", "\xC0\x80\xC1\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"overlong space", "\xC0\xA0", U"\uFFFD\uFFFD"},
        {"overlong three-byte form", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
        {"overlong four-byte form", "\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"F5..FF leads", "\xF5\xF8\xFF", U"\uFFFD\uFFFD\uFFFD"},
        {"cut off at the end: one U+FFFD", "a\xE2\x82", U"a\uFFFD"},
        {"cut off before ASCII: the ASCII stays", "\xF0\x9F\x98" "A", U"\uFFFDA"},
        {"bad second byte starts over", "\xE2" "\xC3\xA4", U"\uFFFD\u00E4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cn::utf8::decode_lossy(c.bytes), c.code_points) << c.what;
        std::string replaced;
        for (char32_t cp : c.code_points) cn::utf8::append(cp, replaced);
        EXPECT_EQ(cn::utf8::sanitize(c.bytes), replaced) << c.what;
        EXPECT_EQ(cn::utf8::encode(c.code_points), replaced) << c.what;
    }
}

TEST(Utf8, DecodeAtReportsLengthAndValidity) {
    const struct {
        std::string bytes;
        cn::utf8::Decoded first;
    } cases[] = {
        {"A", {'A', 1, true}},
        {"\xC2\xA0x", {0xA0, 2, true}},
        {"\xE3\x80\x80", {0x3000, 3, true}},
        {"\xC0\xA0", {0xFFFD, 1, false}},    // an overlong space is no space
        {"\xE2\x80", {0xFFFD, 2, false}},    // cut off: takes what there is
        {"\xE2\x80" "A", {0xFFFD, 2, false}},  // leaves the byte that broke it
        {"\xED\xBF\xBF", {0xFFFD, 1, false}},
    };
    for (const auto& c : cases) {
        auto d = cn::utf8::decode_at(c.bytes, 0);
        EXPECT_EQ(d.code_point, c.first.code_point) << c.bytes;
        EXPECT_EQ(d.length, c.first.length) << c.bytes;
        EXPECT_EQ(d.valid, c.first.valid) << c.bytes;
    }
}

TEST(PercentDecode, DecodesOnlyWholeEscapes) {
    const struct {
        const char* in;
        bool plus_as_space;
        std::string out;
    } cases[] = {
        {"a%20b", false, "a b"},
        {"%41%6a%6A", false, "Ajj"},
        {"%zz%4%", false, "%zz%4%"},
        {"%%41", false, "%A"},
        {"%4", false, "%4"},
        {"%00%FF", false, std::string("\0\xFF", 2)},
        {"a+b", false, "a+b"},
        {"a+b%2B", true, "a b+"},
        {"+%+", true, " % "},
    };
    for (const auto& c : cases) {
        std::string out = "kept:";
        cn::percent_decode_into(c.in, out, c.plus_as_space);
        EXPECT_EQ(out, "kept:" + c.out) << c.in;
        if (!c.plus_as_space) {
            EXPECT_EQ(cn::percent_decode(c.in), c.out) << c.in;
        }
    }
}

// Text that is not UTF-8 has no ToASCII result on any platform (the Windows
// side used to take overlong forms and surrogates as code points).
TEST(DomainToAscii, RefusesTextThatIsNotUtf8) {
    for (const char* bytes : {"a\xC0\x80.com", "a\xED\xA0\x80.com", "a\xF4\x90\x80\x80.com", "a\xFF.com"}) {
        EXPECT_FALSE(cn::url::domain_to_ascii(bytes, false).has_value()) << bytes;
    }
    EXPECT_EQ(cn::url::domain_to_ascii("B\xC3\xBC" "cher.de", false), "xn--bcher-kva.de");
}

}  // namespace
