// The user's own proxy settings survive every way out of a connection, one
// body for both platforms: earlier settings × ways out, each platform's
// settings read back from outside through its fixture
// (proxy_custody_fixture.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/platform.h"
#include "proxy_custody_fixture.h"
#include "tunnel/control/tunnel.h"

#include "../support/stdout_capture.h"

namespace fs = std::filesystem;
namespace custody = cn::test::custody;
using cn::test::output_of;

namespace {

fs::path saved_file() { return cn::platform::data_folder() / "proxy-saved.json"; }

}  // namespace

TEST(ProxyCustodyContract, EveryWayOutGivesBackTheEarlierSettingsExactly) {
    custody::prepare_suite();
    const std::string& on = custody::kOnLine;
    const std::string& off = custody::kOffLine;
    struct WayOut {
        const char* name;
        std::function<void()> run;
    };
    const WayOut ways[] = {
        {"stop",
         [&] {
             std::string out = output_of([] { ASSERT_TRUE(cn::tunnel::enable_system_proxy().ok()); });
             custody::expect_ours("on");
             out += output_of([] { cn::tunnel::disable_system_proxy(); });
             EXPECT_EQ(out, on + off);
         }},
        {"replace (off and on again), then stop",
         [&] {
             std::string out = output_of([] {
                 ASSERT_TRUE(cn::tunnel::enable_system_proxy().ok());
                 cn::tunnel::disable_system_proxy();
                 ASSERT_TRUE(cn::tunnel::enable_system_proxy().ok());
             });
             custody::expect_ours("on again");
             out += output_of([] { cn::tunnel::disable_system_proxy(); });
             EXPECT_EQ(out, on + off + on + off);
         }},
        {"on twice without off (a start that raced a stop), then stop",
         [&] {
             std::string out = output_of([] {
                 ASSERT_TRUE(cn::tunnel::enable_system_proxy().ok());
                 ASSERT_TRUE(cn::tunnel::enable_system_proxy().ok());
                 cn::tunnel::disable_system_proxy();
             });
             EXPECT_EQ(out, on + on + off);
         }},
        {"window close (off, then off silently after the held core is ended)",
         [&] {
             std::string out = output_of([] {
                 ASSERT_TRUE(cn::tunnel::enable_system_proxy().ok());
                 cn::tunnel::disable_system_proxy();
                 cn::tunnel::disable_system_proxy_silently();
             });
             EXPECT_EQ(out, on + off);
         }},
        {"killed while on, then a restart recovers",
         [&] {
             auto pid = custody::start_host_on_and_wait();
             ASSERT_GT(pid, 0);
             custody::expect_ours("on in the killed process");
             custody::kill_host(pid);
             EXPECT_TRUE(fs::exists(saved_file()));
             auto recovered = custody::switch_host("recover");
             EXPECT_EQ(recovered.status, 0);
             EXPECT_EQ(recovered.out, off);
             EXPECT_EQ(recovered.err, "");
             // A second start finds nothing to do.
             auto again = custody::switch_host("recover");
             EXPECT_EQ(again.out, "");
         }},
    };

    for (std::size_t earlier = 0; earlier < custody::earlier_count(); ++earlier) {
        for (const auto& way : ways) {
            SCOPED_TRACE(custody::earlier_name(earlier) + " × " + way.name);
            custody::reset();
            custody::arrange(earlier);
            const std::string before = custody::snapshot();
            way.run();
            EXPECT_EQ(custody::snapshot(), before);
            EXPECT_FALSE(fs::exists(saved_file()));
        }
    }
}
