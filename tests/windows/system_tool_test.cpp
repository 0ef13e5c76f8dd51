// The proxy switch never runs a program that merely shares a system tool's
// name: this test program lives in a folder of its own with a planted
// reg.exe (planted_tool.cpp) beside it, where a bare-name search looks first.
#include <gtest/gtest.h>

#include "tunnel/control/tunnel.h"
#include "windows_test_support.h"

namespace fs = std::filesystem;

TEST(WindowsSystemTools, PlantedRegBesideTheProgramIsNeverRun) {
    const fs::path planted = cn::test::own_folder() / "reg.exe";
    const fs::path marker = cn::test::own_folder() / "planted-ran";
    ASSERT_TRUE(fs::exists(planted));
    std::error_code ec;
    fs::remove(marker, ec);
    fs::remove(cn::platform::data_folder() / "proxy-saved.json", ec);

    {
        cn::test::StdoutCapture out;
        ASSERT_TRUE(cn::tunnel::enable_system_proxy().ok());
    }
    auto live = cn::platform::read_proxy_settings();
    ASSERT_TRUE(live.ok()) << live.error();
    EXPECT_TRUE(cn::platform::proxy_points_at_us(live.value()));
    {
        cn::test::StdoutCapture out;
        EXPECT_TRUE(cn::tunnel::disable_system_proxy().ok());
    }
    EXPECT_FALSE(fs::exists(marker));
}
