// What open_url hands to the system: the parser's serialisation of an
// http(s) or query-less mailto address, or a refusal.
#include <gtest/gtest.h>

#include <string>

#include "main/outside_address.h"

namespace {

TEST(OutsideAddress, HandsOverTheSerialisationOfAllowedAddresses) {
    struct Case {
        const char* text;
        const char* handed;
    } cases[] = {
        {"https://corvane.net/", "https://corvane.net/"},
        {"https://corvane.net", "https://corvane.net/"},
        {"HTTPS://Corvane.NET:443/a/../b", "https://corvane.net/b"},
        {"http://127.0.0.1:8787/help?x=1#top", "http://127.0.0.1:8787/help?x=1#top"},
        {"https://corvane.net/a b/\"q\"", "https://corvane.net/a%20b/%22q%22"},
        {"https://corvane.net/?q=a b\"c", "https://corvane.net/?q=a%20b%22c"},
        {"https://пример.рф/путь", "https://xn--e1afmkfd.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C"},
        {"https://corvane.net\\help", "https://corvane.net/help"},
        {"mailto:help@corvane.net", "mailto:help@corvane.net"},
    };
    for (const auto& c : cases) {
        auto handed = cn::host::outside_address(c.text);
        ASSERT_TRUE(handed.ok()) << c.text << ": " << handed.error();
        EXPECT_EQ(handed.value(), c.handed) << c.text;
    }
}

TEST(OutsideAddress, RefusesWhatTheShellCouldReadAsSomethingElse) {
    const std::string long_path(cn::host::kOutsideAddressLimit, 'a');
    const std::string cases[] = {
        "",
        "corvane.net",
        "C:\\Windows\\System32\\calc.exe",
        "\\\\server\\share\\x.exe",
        "file:///C:/Windows/System32/calc.exe",
        "calc",
        "javascript:alert(1)",
        "ftp://corvane.net/",
        "tel:+100",
        "ms-settings:network-proxy",
        "search-ms:query=x",
        "https://user:pass@corvane.net/",
        "https://corvane.net@evil.example/",
        "https://corvane.net:99999/",
        "https://corvane.net/?a\\",
        "https://corvane.net/?a\\\" --new-window \"file:///C:/",
        "mailto:help@corvane.net?attach=C:\\secret",
        "mailto:help@corvane.net?body=x",
        "mailto:?to=help@corvane.net",
        "mailto:",
        "mailto:help@corvane.net#x",
        "mailto:a b@corvane.net",
        "mailto:a\"b@corvane.net",
        "https://corvane.net/" + long_path,
    };
    for (const auto& text : cases) {
        auto handed = cn::host::outside_address(text);
        ASSERT_FALSE(handed.ok()) << text << " handed over as " << handed.value();
        EXPECT_EQ(handed.error(), "Not allowed to open url " + text);
    }
}

TEST(OutsideAddress, LengthLimitCountsTheSerialisation) {
    // Within the limit as typed, over it once escaped.
    const std::string spaces(cn::host::kOutsideAddressLimit - 30, ' ');
    EXPECT_FALSE(cn::host::outside_address("https://corvane.net/?q=" + spaces + "x").ok());
    const std::string fits = "https://corvane.net/" + std::string(cn::host::kOutsideAddressLimit - 20, 'a');
    ASSERT_EQ(fits.size(), cn::host::kOutsideAddressLimit);
    EXPECT_TRUE(cn::host::outside_address(fits).ok());
}

}  // namespace
