// The URL parser against the web-platform-tests data: every case of
// urltestdata.json and every host of toascii.json.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "url/host.h"
#include "url/idna.h"
#include "url/idna_rules.h"
#include "url/url.h"
#include "url_test_data.h"

namespace {

using nlohmann::json;

json load(const std::string& name) {
    std::ifstream in(g_url_test_data + "/" + name, std::ios::binary);
    if (!in) return json();
    return json::parse(in);
}

// Empty when the parse matches the expectation, else what differs.
std::string check_case(const json& test) {
    const std::string input = test.at("input").get<std::string>();
    std::optional<cn::url::Url> base;
    if (test.contains("base") && test.at("base").is_string()) {
        base = cn::url::parse(test.at("base").get<std::string>());
        if (!base) return "base did not parse";
    }
    auto url = cn::url::parse(input, base ? &*base : nullptr);
    if (test.value("failure", false)) return url ? "parsed as " + url->href() + ", expected failure" : "";
    if (!url) return "failed, expected " + test.at("href").get<std::string>();

    std::string diff;
    auto expect = [&](const char* name, const std::string& actual) {
        const std::string expected = test.at(name).get<std::string>();
        if (actual != expected) diff += std::string(name) + ": \"" + actual + "\" != \"" + expected + "\"; ";
    };
    expect("href", url->href());
    expect("protocol", url->protocol());
    expect("username", url->username());
    expect("password", url->password());
    expect("host", url->host());
    expect("hostname", url->hostname());
    expect("port", url->port());
    expect("pathname", url->pathname());
    expect("search", url->search());
    expect("hash", url->hash());
    return diff;
}

TEST(UrlWpt, UrlTestData) {
    json cases = load("urltestdata.json");
    ASSERT_TRUE(cases.is_array()) << "urltestdata.json not found in " << g_url_test_data;
    int total = 0, passed = 0;
    for (const auto& test : cases) {
        if (!test.is_object()) continue;  // comments
        ++total;
        std::string diff = check_case(test);
        if (diff.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "input " << test.at("input").dump() << " base " << test.value("base", json()).dump()
                          << ": " << diff;
        }
    }
    std::cout << "urltestdata.json: " << passed << "/" << total << " cases passed\n";
    EXPECT_EQ(total, 891);
}

TEST(UrlWpt, ToAscii) {
    json cases = load("toascii.json");
    ASSERT_TRUE(cases.is_array()) << "toascii.json not found in " << g_url_test_data;
    int total = 0, passed = 0;
    for (const auto& test : cases) {
        if (!test.is_object()) continue;
        ++total;
        const std::string input = test.at("input").get<std::string>();
        auto url = cn::url::parse("https://" + input + "/x");
        std::string diff;
        if (test.at("output").is_null()) {
            if (url) diff = "parsed with host " + url->host() + ", expected failure";
        } else {
            const std::string expected = test.at("output").get<std::string>();
            if (!url) {
                diff = "failed, expected " + expected;
            } else if (url->host() != expected || url->hostname() != expected || url->pathname() != "/x") {
                diff = "host " + url->host() + " pathname " + url->pathname() + ", expected " + expected;
            }
        }
        if (diff.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "input " << test.at("input").dump() << ": " << diff;
        }
    }
    std::cout << "toascii.json: " << passed << "/" << total << " cases passed\n";
    EXPECT_EQ(total, 87);
}

// The host parser lowercases ASCII domains without "xn--" labels instead of
// calling ToASCII: on every such domain of the test data (hosts as given
// and as expected, and their upper-case forms) ToASCII agrees.
TEST(UrlWpt, AsciiDomainShortcutEqualsToAscii) {
    std::vector<std::string> domains;
    for (const auto& test : load("toascii.json")) {
        if (test.is_object()) domains.push_back(test.at("input").get<std::string>());
    }
    for (const auto& test : load("urltestdata.json")) {
        if (test.is_object() && test.contains("hostname")) domains.push_back(test.at("hostname").get<std::string>());
    }
    ASSERT_GT(domains.size(), 500u);
    int compared = 0;
    for (std::string domain : domains) {
        for (int upper = 0; upper < 2; ++upper) {
            if (upper) {
                for (char& ch : domain) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            }
            bool ascii = std::all_of(domain.begin(), domain.end(), [](char ch) { return ch > 0 && ch < 0x80; });
            if (!ascii || domain.empty() || cn::url::has_ace_label(domain)) continue;
            auto full = cn::url::domain_to_ascii(domain, false);
            auto shortcut = cn::url::parse_domain(domain);
            ++compared;
            ASSERT_TRUE(full.has_value()) << domain;
            if (shortcut) EXPECT_EQ(*shortcut, *full) << domain;
        }
    }
    EXPECT_GT(compared, 500);
}

}  // namespace
