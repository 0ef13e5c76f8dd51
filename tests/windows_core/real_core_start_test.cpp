// start_vpn under Wine with the real Windows core and the standard
// configuration ("udp": true on the SOCKS inbound). Wine 8 refuses the UDP
// listener, so the core exits at once: the start must fail with the core's
// own error line, leave the proxy setting as it was, and leave no core.
#include <gtest/gtest.h>

#include <windows.h>

#include "tunnel/control/tunnel.h"
#include "process_images.h"
#include "windows_test_support.h"

namespace fs = std::filesystem;
using namespace cn::tunnel;
using cn::test::reg_query;

namespace {

// A well-formed link (a real 32-byte key), so the core gets as far as its
// inbound and fails only there.
const std::string kLink =
    "vless://3f1c9a52-8d2e-4b7a-9c61-5e0f2d4b8a17@127.0.0.1:443?security=reality&sni=example.com"
    "&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&sid=ab12&fp=chrome&flow=xtls-rprx-vision#Test";

// Cores started from beside this test (other tests run a core double under
// the same name elsewhere).
int running_cores() { return static_cast<int>(cn::test::processes_started_from(cn::test::own_folder() / "xray.exe").size()); }

TEST(RealWindowsCore, StartFailsTruthfullyWhenTheCoreRefusesItsConfiguration) {
    ASSERT_TRUE(fs::exists(cn::test::own_folder() / "xray.exe")) << "the real core must be beside this test";
    cn::platform::run_tool({"reg", {"add", cn::test::kInternetSettings, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"}});
    cn::platform::run_tool({"reg", {"add", cn::test::kInternetSettings, "/v", "ProxyServer", "/t", "REG_SZ", "/d", "previous:1", "/f"}});
    ASSERT_TRUE(cn::test::wait_until([] { return running_cores() == 0; })) << "a core from an earlier run is still up";

    Runtime runtime{2, 2};
    VpnState state;
    cn::test::TempDir data;
    TunnelEnv env{data.path(), cn::test::own_folder()};
    auto started = cn::test::run_task(runtime.executor(), start_vpn(env, state, kLink));

    ASSERT_FALSE(started.ok()) << "the core cannot listen on UDP under Wine, yet start_vpn answered "
                               << (started.ok() ? started.value() : "");
    EXPECT_NE(started.error().find("Failed to start"), std::string::npos) << started.error();
    EXPECT_NE(started.error().find("udp"), std::string::npos) << started.error();
    EXPECT_EQ(reg_query("ProxyEnable"), "0");
    EXPECT_EQ(reg_query("ProxyServer"), "previous:1");
    EXPECT_TRUE(cn::test::wait_until([] { return running_cores() == 0; })) << "a core was left running";
    EXPECT_EQ(cn::test::run_task(runtime.executor(), stop_vpn(state)).value(), "Already stopped");
    runtime.stop();
    runtime.join();
}

}  // namespace
