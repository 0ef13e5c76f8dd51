// start_vpn / stop_vpn / terminate_held_core with real child processes and
// the real `gsettings` tool (on a private keyfile backend). The core is the
// test double (tests/core_double) except in RealCoreServesSocks.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <mutex>

#include "test_support.h"
#include "tunnel/config/core_config.h"
#include "tunnel/control/tunnel.h"

namespace fs = std::filesystem;
using namespace cn::tunnel;
using cn::test::gsettings_get;
using cn::test::gsettings_set;
using cn::test::StdoutCapture;

namespace {

const std::string kOn = "🪟 Linux: Системный прокси ВКЛЮЧЕН\n";
const std::string kOff = "🪟 Linux: Системный прокси ВЫКЛЮЧЕН\n";
const std::string kProxy = "org.gnome.system.proxy";
const std::string kSocks = "org.gnome.system.proxy.socks";
// A link the real core accepts (a valid user id and REALITY key).
const std::string kLink =
    "vless://2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d@127.0.0.1:443?sni=example.com"
    "&pbk=rsuMuhFfOSXp6BzBvZQj1Q6zARBn8APCQ3FVzcaIf34&sid=0123abcd&fp=chrome#test";

asio::awaitable<long> held_pid(VpnState& state) {
    auto core = co_await state.core_process.lock();
    co_return *core ? static_cast<long>((*core)->id()) : -1L;
}

// Test cleanup only: ends a core left running without printing anything.
asio::awaitable<void> kill_held(VpnState& state) {
    auto core = co_await state.core_process.lock();
    if (*core) (*core)->kill();
    core->reset();
}

using Guard = AsyncMutex<std::optional<cn::platform::ProcessHandle>>::Guard;
asio::awaitable<void> take(VpnState& state, std::optional<Guard>& out) {
    out.emplace(co_await state.core_process.lock());
}

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        cn::test::use_private_settings();
        fs::create_directories(bin());
        fs::copy_file(CN_CORE_DOUBLE_PATH, bin() / "xray");
        ::setenv("CN_CORE_DOUBLE_RECORD", record().c_str(), 1);
        ::unsetenv("CN_CORE_DOUBLE_CHATTER");
        env_ = {dir_.path() / "data", bin()};
    }
    void TearDown() override { cn::test::run_task(runtime_.executor(), kill_held(state_)); }

    fs::path bin() const { return dir_.path() / "bin"; }
    fs::path record() const { return dir_.path() / "record"; }
    fs::path config_path() const { return env_.data_folder / "config.json"; }

    cn::Result<std::string> start(const std::string& link) {
        return cn::test::run_task(runtime_.executor(), start_vpn(env_, state_, link));
    }
    std::string stop() { return cn::test::run_task(runtime_.executor(), stop_vpn(state_)); }
    long pid() { return cn::test::run_task(runtime_.executor(), held_pid(state_)); }

    // The record the double wrote when it started; removed so the next start
    // writes a fresh one.
    std::string take_record() {
        EXPECT_TRUE(cn::test::wait_until([&] { return fs::exists(record()); })) << "the core never started";
        auto text = cn::test::read_file(record());
        fs::remove(record());
        return text;
    }

    static bool gone(long pid) {
        return cn::test::wait_until([&] { return cn::test::process_gone(pid); });
    }

    cn::test::TempDir dir_;
    VpnState state_;
    Runtime runtime_;
    TunnelEnv env_;
};

TEST_F(Commands, StopWithNoCoreSwitchesOffAnyway) {
    // Ours, left by a run that never switched off.
    gsettings_set(kProxy, "mode", "'manual'");
    gsettings_set(kSocks, "host", "'127.0.0.1'");
    gsettings_set(kSocks, "port", "10808");
    StdoutCapture out;
    EXPECT_EQ(stop(), "Already stopped");
    EXPECT_EQ(out.text(), kOff);
    EXPECT_EQ(gsettings_get(kProxy, "mode"), "'none'");
}

TEST_F(Commands, StartRunsTheCoreOnItsConfigAndStopEndsIt) {
    gsettings_set(kProxy, "mode", "'none'");
    gsettings_set(kSocks, "host", "'old.example'");
    const std::string config = build_core_config(kLink).value();
    {
        StdoutCapture out;
        auto started = start(kLink);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(started.value(), "VPN Started");
        EXPECT_EQ(out.text(), kOn);
    }
    EXPECT_EQ(cn::test::read_file(config_path()), config);
    const auto recorded = take_record();
    const long core = pid();
    EXPECT_EQ(recorded, "pid=" + std::to_string(core) + "\narg=run\narg=-c\narg=" + config_path().string() +
                            "\nconfig=" + config);
    EXPECT_EQ(gsettings_get(kProxy, "mode"), "'manual'");
    EXPECT_EQ(gsettings_get(kSocks, "host"), "'127.0.0.1'");
    EXPECT_EQ(gsettings_get(kSocks, "port"), "10808");
    EXPECT_TRUE(cn::test::process_running(core));

    {
        StdoutCapture out;
        EXPECT_EQ(stop(), "VPN Stopped");
        EXPECT_EQ(out.text(), kOff);
    }
    EXPECT_TRUE(gone(core)) << "core " << core << " still there";
    EXPECT_EQ(pid(), -1);
    EXPECT_EQ(gsettings_get(kProxy, "mode"), "'none'");
    EXPECT_EQ(gsettings_get(kSocks, "host"), "'old.example'");  // the user's own, back
    EXPECT_EQ(cn::test::read_file(config_path()), config);    // survives the stop
    EXPECT_EQ(stop(), "Already stopped");
}

TEST_F(Commands, InvalidLinkEndsTheRunningCoreAndFailsWithTheLinkError) {
    for (const std::string bad : {"http://example.com/", "not a link at all"}) {
        ASSERT_TRUE(start(kLink));
        take_record();
        const long core = pid();
        StdoutCapture out;
        auto failed = start(bad);
        ASSERT_FALSE(failed) << bad;
        EXPECT_EQ(failed.error(), build_core_config(bad).error());
        EXPECT_EQ(out.text(), kOff);
        EXPECT_TRUE(gone(core));
        EXPECT_EQ(gsettings_get(kProxy, "mode"), "'none'");
        EXPECT_EQ(stop(), "Already stopped");
    }
}

TEST_F(Commands, SecondStartReplacesTheFirstCore) {
    ASSERT_TRUE(start(kLink));
    take_record();
    const long first = pid();
    StdoutCapture out;
    ASSERT_TRUE(start(kLink));
    EXPECT_EQ(out.text(), kOff + kOn);
    const long second = pid();
    EXPECT_NE(first, second);
    EXPECT_TRUE(gone(first));
    EXPECT_NE(take_record().find("pid=" + std::to_string(second)), std::string::npos);
    EXPECT_TRUE(cn::test::process_running(second));
}

TEST_F(Commands, LinkReachesTheBuilderUnchanged) {
    const std::string spaced = "  " + kLink + " \n";
    auto expected = build_core_config(spaced);
    auto got = start(spaced);
    ASSERT_EQ(got.ok(), expected.ok());
    if (expected) EXPECT_EQ(cn::test::read_file(config_path()), expected.value());
    else EXPECT_EQ(got.error(), expected.error());
}

TEST_F(Commands, MissingCoreFailsAfterWritingTheConfigWithoutTouchingTheProxy) {
    fs::remove(bin() / "xray");
    gsettings_set(kProxy, "mode", "'auto'");
    StdoutCapture out;
    auto failed = start(kLink);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find((bin() / "xray").string()), std::string::npos) << failed.error();
    EXPECT_NE(failed.error().find("(os error 2)"), std::string::npos) << failed.error();
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(cn::test::read_file(config_path()), build_core_config(kLink).value());
    EXPECT_EQ(gsettings_get(kProxy, "mode"), "'auto'");
    EXPECT_EQ(pid(), -1);
}

TEST_F(Commands, FileErrorsCarryTheSystemMessageAndEndTheRunningCore) {
    struct Case {
        const char* name;
        // Arranges the fault under `base` and returns the data folder to use.
        std::function<fs::path(const fs::path& base)> data_folder;
        std::string error;
    } cases[] = {
        {"data folder under a regular file",
         [](const fs::path& base) {
             cn::test::write_file(base / "file", "x");
             return base / "file" / "data";
         },
         "Not a directory (os error 20)"},
        {"config.json is a folder",
         [](const fs::path& base) {
             fs::create_directories(base / "data" / "config.json");
             return base / "data";
         },
         "Is a directory (os error 21)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(start(kLink)) << c.name;
        take_record();
        const long core = pid();
        auto base = dir_.path() / ("case" + std::to_string(n++));
        fs::create_directories(base);
        TunnelEnv broken{c.data_folder(base), bin()};
        StdoutCapture out;
        auto failed = cn::test::run_task(runtime_.executor(), start_vpn(broken, state_, kLink));
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error(), c.error) << c.name;
        EXPECT_EQ(out.text(), kOff) << c.name;
        EXPECT_TRUE(gone(core)) << c.name;
        EXPECT_EQ(pid(), -1) << c.name;
    }
}

TEST_F(Commands, CommandsRunInArrivalOrder) {
    // One worker: tasks reach the lock in the order they were spawned.
    Runtime single(1, 1);
    std::optional<Guard> held;
    cn::test::run_task(single.executor(), take(state_, held));

    std::mutex mutex;
    std::vector<std::string> finished;
    auto record_done = [&](std::string what) {
        std::lock_guard lock(mutex);
        finished.push_back(std::move(what));
    };
    auto starter = [&](std::string link, std::string tag) -> asio::awaitable<void> {
        auto r = co_await start_vpn(env_, state_, link);
        record_done(tag + ":" + (r ? r.value() : r.error()));
    };
    auto stopper = [&](std::string tag) -> asio::awaitable<void> {
        record_done(tag + ":" + co_await stop_vpn(state_));
    };
    const std::string bad = "http://example.com/";
    std::vector<std::future<void>> done;
    done.push_back(cn::test::spawn_task(single.executor(), starter(kLink, "1")));
    done.push_back(cn::test::spawn_task(single.executor(), stopper("2")));
    done.push_back(cn::test::spawn_task(single.executor(), starter(kLink, "3")));
    done.push_back(cn::test::spawn_task(single.executor(), starter(bad, "4")));
    done.push_back(cn::test::spawn_task(single.executor(), stopper("5")));
    done.push_back(cn::test::spawn_task(single.executor(), starter(kLink, "6")));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(finished.empty()) << "a command ran while the lock was held";
    }
    {
        StdoutCapture out;
        held.reset();
        for (auto& f : done) f.get();
        EXPECT_EQ(out.text(), kOn + kOff + kOn + kOff + kOff + kOn);
    }
    EXPECT_EQ(finished, (std::vector<std::string>{"1:VPN Started", "2:VPN Stopped", "3:VPN Started",
                                                  "4:" + build_core_config(bad).error(), "5:Already stopped",
                                                  "6:VPN Started"}));
    cn::test::run_task(single.executor(), kill_held(state_));
}

TEST_F(Commands, OutputDrainKeepsAChattyCoreRunning) {
    // 4 MiB on each stream: far more than a pipe holds without a reader.
    ::setenv("CN_CORE_DOUBLE_CHATTER", "4194304", 1);
    ASSERT_TRUE(start(kLink));
    fs::path chattered = record();
    chattered += ".chattered";
    EXPECT_TRUE(cn::test::wait_until([&] { return fs::exists(chattered); }, std::chrono::seconds(20)));
}

TEST_F(Commands, TerminateHeldCoreEndsAHeldCoreAndLeavesTheProxyOff) {
    {
        StdoutCapture out;
        cn::test::run_task(runtime_.executor(), terminate_held_core(state_));
        EXPECT_EQ(out.text(), "");
    }
    ASSERT_TRUE(start(kLink));
    take_record();
    const long core = pid();
    ASSERT_EQ(gsettings_get(kProxy, "mode"), "'manual'");
    {
        StdoutCapture out;
        cn::test::run_task(runtime_.executor(), terminate_held_core(state_));
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_TRUE(gone(core));
    EXPECT_EQ(gsettings_get(kProxy, "mode"), "'none'");
    EXPECT_EQ(stop(), "Already stopped");
}

TEST_F(Commands, TerminateHeldCoreLetsAStartInProgressFinishFirst) {
    Runtime single(1, 1);
    std::optional<Guard> held;  // stands for a start_vpn still running
    cn::test::run_task(single.executor(), take(state_, held));
    auto started = cn::test::spawn_task(single.executor(), start_vpn(env_, state_, kLink));
    auto terminated = cn::test::spawn_task(single.executor(), terminate_held_core(state_));
    EXPECT_EQ(terminated.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    {
        StdoutCapture out;
        held.reset();
        ASSERT_TRUE(started.get());
        terminated.get();
        EXPECT_EQ(out.text(), kOn);
    }
    auto recorded = take_record();
    const long core = std::atol(recorded.c_str() + recorded.find('=') + 1);
    EXPECT_TRUE(gone(core));
    EXPECT_EQ(gsettings_get(kProxy, "mode"), "'none'");
    EXPECT_EQ(cn::test::run_task(single.executor(), held_pid(state_)), -1);
}

TEST_F(Commands, RealCoreServesSocks) {
    const std::string xray = CN_XRAY_PATH;
    if (xray.empty()) GTEST_SKIP() << "CN_XRAY_PATH is empty: the real core is not installed (scripts/setup.sh)";
    fs::remove(bin() / "xray");
    fs::create_symlink(xray, bin() / "xray");

    asio::io_context io;
    const asio::ip::tcp::endpoint socks(asio::ip::make_address("127.0.0.1"), 10808);
    auto handshake = [&]() -> std::string {
        asio::ip::tcp::socket s(io);
        asio::error_code ec;
        s.connect(socks, ec);
        if (ec) return "connect: " + ec.message();
        const unsigned char greeting[] = {0x05, 0x01, 0x00};
        asio::write(s, asio::buffer(greeting), ec);
        unsigned char reply[2] = {};
        asio::read(s, asio::buffer(reply), ec);
        if (ec) return "read: " + ec.message();
        return reply[0] == 0x05 && reply[1] == 0x00 ? "ok" : "unexpected reply";
    };
    ASSERT_NE(handshake(), "ok") << "something else already serves 127.0.0.1:10808";

    auto started = start(kLink);
    ASSERT_TRUE(started) << started.error();
    const long core = pid();
    std::string last;
    EXPECT_TRUE(cn::test::wait_until([&] { return (last = handshake()) == "ok"; }, std::chrono::seconds(15)))
        << last;
    EXPECT_EQ(stop(), "VPN Stopped");
    EXPECT_TRUE(gone(core));
}

}  // namespace
