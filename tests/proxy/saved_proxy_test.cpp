// The saved-settings file format and the changes between two settings sets.
#include <gtest/gtest.h>

#include "tunnel/control/saved_proxy.h"

using cn::platform::ProxySettings;
using namespace cn::tunnel;

TEST(SavedProxy, RoundTripKeepsOrderValuesAndAbsentValues) {
    const ProxySettings cases[] = {
        {},
        {{"mode", "'manual'"}, {"autoconfig-url", std::nullopt}, {"ignore-hosts", "['localhost', '::1']"}},
        {{"ProxyEnable", "REG_DWORD 1"}, {"ProxyServer", "REG_SZ corp:3128"}, {"AutoConfigURL", ""},
         {"kde.Proxy Config Script", "http://wpad/ä \"q\""}},
    };
    for (const auto& settings : cases) {
        auto back = decode_saved_proxy(encode_saved_proxy(settings));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back.value(), settings);
    }
}

TEST(SavedProxy, AnythingElseIsRefused) {
    for (const char* text : {"", "{", "[]", "{\"settings\":{}}", "{\"settings\":[[\"a\"]]}",
                             "{\"settings\":[[\"a\",1]]}", "{\"settings\":[[1,\"a\"]]}", "{\"other\":[]}"}) {
        EXPECT_FALSE(decode_saved_proxy(text)) << text;
    }
}

TEST(SavedProxy, ChangesAreWhatDiffersInTheTargetsOrder) {
    const ProxySettings live{{"mode", "'none'"}, {"http.host", "'corp'"}, {"socks.host", std::nullopt}};
    struct Case {
        ProxySettings target;
        ProxySettings changes;
    } cases[] = {
        {{}, {}},
        {live, {}},
        {{{"socks.host", "'127.0.0.1'"}, {"mode", "'manual'"}}, {{"socks.host", "'127.0.0.1'"}, {"mode", "'manual'"}}},
        {{{"http.host", std::nullopt}, {"mode", "'none'"}}, {{"http.host", std::nullopt}}},
        {{{"socks.host", std::nullopt}, {"kde.ProxyType", "0"}}, {{"kde.ProxyType", "0"}}},  // unknown to live
    };
    for (const auto& c : cases) EXPECT_EQ(proxy_changes(live, c.target), c.changes);
}

TEST(SavedProxy, SavedNamesMustBeLiveOnesEachOnce) {
    const ProxySettings live{{"mode", "'none'"}, {"http.host", std::nullopt}};
    struct Case {
        ProxySettings saved;
        std::string error;  // empty: accepted
    } cases[] = {
        {{}, ""},
        {live, ""},
        {{{"http.host", "'corp'"}}, ""},
        {{{"mode", "'none'"}, {"evil", "'x'"}}, "the saved proxy settings name an unknown setting \"evil\""},
        {{{"mode", "'none'"}, {"mode", "'auto'"}}, "the saved proxy settings name \"mode\" twice"},
    };
    for (const auto& c : cases) {
        auto checked = check_saved_names(c.saved, live);
        EXPECT_EQ(checked ? "" : checked.error(), c.error);
    }
}
