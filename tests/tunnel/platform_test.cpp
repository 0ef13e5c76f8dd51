// The Linux platform layer against the real system: what only Linux has of
// folders, side processes (the core test double) and the GSettings proxy
// switch. The rows both platforms run are in platform_contract/.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <asio/io_context.hpp>

#include <map>
#include <string>

#include "common/app_identity.h"
#include "platform/platform.h"
#include "../support/core_double_settings.h"
#include "../support/scoped_env.h"
#include "../support/side_events.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace cn::platform;
using cn::test::all_events;
using cn::test::ScopedEnv;
using cn::test::TempDir;

namespace {

// Runs `program` with `args` and waits for it; fails the test on a spawn error.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child spawn_with_stdout(const std::string& program, std::vector<std::string> args) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child child;
    EXPECT_EQ(posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    child.out = fds[0];
    return child;
}

// SIGKILL is queued for the process (it may not have run since).
bool kill_pending(long pid) {
    std::istringstream status(cn::test::read_file("/proc/" + std::to_string(pid) + "/status"));
    const unsigned long long sigkill = 1ULL << (SIGKILL - 1);
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
        if (std::stoull(line.substr(7), nullptr, 16) & sigkill) return true;
    }
    return false;
}

std::size_t thread_count(pid_t pid) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

}  // namespace

TEST(PlatformFolders, DataFolderFollowsXdgConfigHome) {
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/conf");
        EXPECT_EQ(data_folder(), fs::path("/srv/conf") / cn::app::kIdentifier);
    }
    ScopedEnv home("HOME", "/home/someone");
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/conf"}) {
        ScopedEnv xdg("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(data_folder(), fs::path("/home/someone/.config") / cn::app::kIdentifier);
    }
}

// Finding and starting the core are in the shared contract
// (side_process_contract.cpp); a file without execute permission is Linux's.
TEST(PlatformSideProcess, FileWithoutExecutePermissionIsRefused) {
    TempDir dir;
    cn::test::write_file(dir.path() / "script", "not a program");
    ::chmod((dir.path() / "script").c_str(), 0644);
    asio::io_context io;
    auto refused = start_side_process(io.get_executor(), dir.path() / "script", {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Permission denied (os error 13)"), std::string::npos) << refused.error();
}

TEST(PlatformSideProcess, ChildGetsNoneOfTheHostsEnvironment) {
    // The core's own variables among them: a folder of extra configuration,
    // a folder of assets.
    ScopedEnv confdir("XRAY_LOCATION_CONFDIR", "/tmp/planted-confdir");
    ScopedEnv asset("XRAY_LOCATION_ASSET", "/tmp/planted-assets");
    ScopedEnv path("PATH", "/tmp/planted-bin:/usr/bin:/bin");
    asio::io_context io;
    auto started = start_side_process(io.get_executor(), "/usr/bin/env", {});
    ASSERT_TRUE(started) << started.error();
    auto process = std::move(started).value();
    auto events = all_events(io, process.output);
    std::vector<std::string> lines;
    for (auto& ev : events)
        if (ev.kind == OutputEvent::Kind::stdout_line || ev.kind == OutputEvent::Kind::stderr_line)
            lines.push_back(ev.text);
    EXPECT_EQ(lines, std::vector<std::string>{});
    ASSERT_EQ(events.back().kind, OutputEvent::Kind::terminated);
    EXPECT_EQ(events.back().exit_code, 0);
}

TEST(PlatformSideProcess, ALogLineComesBeforeTheAnswerWrittenAfterIt) {
    // The device helper's way: its core's log on standard error, then its
    // answer on standard output. The loss it reports names the log's last
    // line, so that line must not arrive after the answer.
    asio::io_context io;
    auto started = start_side_process(
        io.get_executor(), "/bin/sh",
        {"-c", "i=0; while [ $i -lt 400 ]; do echo log$i >&2; echo answer$i; i=$((i+1)); done"});
    ASSERT_TRUE(started) << started.error();
    auto process = std::move(started).value();
    auto events = all_events(io, process.output);
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < events.size(); ++i) at[events[i].text] = i;
    for (int i = 0; i < 400; ++i) {
        const auto log = "log" + std::to_string(i), answer = "answer" + std::to_string(i);
        ASSERT_TRUE(at.count(log) && at.count(answer)) << i;
        ASSERT_LT(at[log], at[answer]) << "line " << i << " of 400";
    }
}

TEST(PlatformSideProcess, DroppingTheHandleLeavesItRunningKillEndsIt) {
    TempDir dir;
    cn::test::set_core_double(dir.path(), "CN_CORE_DOUBLE_RECORD", (dir.path() / "record").string());
    cn::test::set_core_double(dir.path(), "CN_CORE_DOUBLE_STDIN_REPORT", "1");
    asio::io_context io;
    auto started =
        start_side_process(io.get_executor(), CN_CORE_DOUBLE_PATH, {"run", "-c", (dir.path() / "c.json").string()});
    ASSERT_TRUE(started) << started.error();
    auto process = std::move(started).value();
    const auto pid = process.handle.id();
    ASSERT_TRUE(cn::test::wait_until([&] { return fs::exists(dir.path() / "record"); }));
    {
        ProcessHandle dropped = std::move(process.handle);
    }
    // The double has seen its input end: the drop has taken effect.
    ASSERT_TRUE(cn::test::wait_until([&] { return fs::exists(dir.path() / "record.stdin-closed"); }));
    EXPECT_TRUE(cn::test::process_running(pid));
    EXPECT_FALSE(kill_pending(pid));

    // A second handle is not to be had, so end it the way kill() does and
    // check that the stream reports the termination without an exit status.
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    auto events = all_events(io, process.output);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, OutputEvent::Kind::terminated);
    EXPECT_EQ(events.back().exit_code, std::nullopt);
    EXPECT_TRUE(cn::test::process_gone(pid));
}

TEST(PlatformSideProcess, DiesWithTheHostButNotWithTheStartingThread) {
    TempDir dir;
    cn::test::set_core_double(dir.path(), "CN_CORE_DOUBLE_RECORD", (dir.path() / "record").string());
    auto host = spawn_with_stdout(SIDE_PROCESS_HOST_PATH, {CN_CORE_DOUBLE_PATH, (dir.path() / "c.json").string()});
    char buffer[64] = {};
    ssize_t n = ::read(host.out, buffer, sizeof buffer - 1);
    ::close(host.out);
    ASSERT_GT(n, 0);
    long core = std::atol(buffer);
    ASSERT_GT(core, 0);
    // The thread that asked for the start has ended; once the kernel has
    // released it (only the main and the spawner thread are left), a
    // parent-death signal would already be queued for the core.
    ASSERT_TRUE(cn::test::wait_until([&] { return thread_count(host.pid) == 2; }));
    EXPECT_TRUE(cn::test::process_running(core));
    EXPECT_FALSE(kill_pending(core));

    ::kill(host.pid, SIGKILL);
    int status;
    ::waitpid(host.pid, &status, 0);
    EXPECT_TRUE(cn::test::wait_until([&] { return !cn::test::process_running(core); }));
}

TEST(PlatformProxy, GsettingsWrittenInProcessAreWhatOtherProcessesRead) {
    cn::test::use_private_settings();
    const std::string proxy = "org.gnome.system.proxy";
    const std::string socks = "org.gnome.system.proxy.socks";
    cn::test::gsettings_set(socks, "host", "'old.example'");
    cn::test::gsettings_set("org.gnome.system.proxy.http", "host", "'corp.example'");

    auto before = read_proxy_settings();
    ASSERT_TRUE(before) << before.error();
    EXPECT_FALSE(proxy_points_at_us(before.value()));
    auto value_of = [](const ProxySettings& settings, const std::string& name) {
        for (const auto& entry : settings)
            if (entry.name == name) return entry.value;
        return std::optional<std::string>{"(missing)"};
    };
    EXPECT_EQ(value_of(before.value(), "socks.host"), "'old.example'");  // set by another process
    EXPECT_EQ(value_of(before.value(), "mode"), std::nullopt);           // the schema's default

    ASSERT_TRUE(write_proxy_settings(proxy_on_settings(true)));
    EXPECT_EQ(cn::test::gsettings_get(proxy, "mode"), "'manual'");
    EXPECT_EQ(cn::test::gsettings_get(socks, "host"), "'127.0.0.1'");
    EXPECT_EQ(cn::test::gsettings_get(socks, "port"), "10808");
    EXPECT_EQ(cn::test::gsettings_get("org.gnome.system.proxy.http", "host"), "''");
    auto on = read_proxy_settings();
    ASSERT_TRUE(on);
    EXPECT_TRUE(proxy_points_at_us(on.value()));
    EXPECT_EQ(proxy_on_line(), "🪟 Linux: Системный прокси ВКЛЮЧЕН\n");

    ASSERT_TRUE(write_proxy_settings({{"mode", std::nullopt}, {"socks.host", "'old.example'"}}));
    EXPECT_EQ(cn::test::gsettings_get(proxy, "mode"), "'none'");
    EXPECT_EQ(cn::test::gsettings_get(socks, "host"), "'old.example'");
    EXPECT_EQ(proxy_off_line(), "🪟 Linux: Системный прокси ВЫКЛЮЧЕН\n");

    auto refused = write_proxy_settings({{"socks.port", "'not a number'"}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("org.gnome.system.proxy.socks port"), std::string::npos) << refused.error();
}
