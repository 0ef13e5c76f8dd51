// The side-process part of platform.h, one body for both platforms: each
// test program links this with its platform's fixture (platform_fixture.h)
// and runs it against its own platform layer and core double.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <optional>
#include <string>

#include "../support/core_double_settings.h"
#include "../support/side_events.h"
#include "../support/temp_dir.h"
#include "../tunnel/task_support.h"
#include "platform/platform.h"
#include "platform_fixture.h"

namespace fs = std::filesystem;
using namespace cn::platform;
namespace fixture = cn::test::fixture;
using cn::test::CoreDoubleSetting;
using cn::test::TempDir;

namespace {

std::string record_value(const std::string& record, const std::string& key) {
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

}  // namespace

TEST(PlatformSideProcessContract, ResolvesOnlyAnExistingExecutable) {
    TempDir dir;
    const fs::path beside = dir.path() / (std::string("xray") + fixture::kExecutableSuffix);
    auto missing = resolve_side_executable(dir.path(), "xray");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), fixture::utf8(beside) + ": " + os_error_text(2));

    fs::create_directory(beside);
    EXPECT_FALSE(resolve_side_executable(dir.path(), "xray"));
    fs::remove(beside);

    fs::copy_file(fixture::core_double(), beside);
    auto found = resolve_side_executable(dir.path(), "xray");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found.value(), beside);
}

TEST(PlatformSideProcessContract, MissingProgramFailsWithTheSystemText) {
    TempDir dir;
    asio::io_context io;
    auto program = dir.path() / (std::string("xray") + fixture::kExecutableSuffix);
    auto started = start_side_process(io.get_executor(), program, {"run"});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), fixture::utf8(program) + ": " + os_error_text(2));
}

TEST(PlatformSideProcessContract, PassesArgumentsAndDeliversOutputThenExit) {
    TempDir dir;
    auto config = dir.path() / "dir with space" / "config.json";
    fs::create_directories(config.parent_path());
    cn::test::write_file(config, "{\"x\":1}");
    const std::string record_path = fixture::utf8(dir.path() / "record");
    // The double's settings travel in a file beside its config: the core
    // gets none of our environment.
    const auto settings = config.parent_path();
    CoreDoubleSetting record(settings, "CN_CORE_DOUBLE_RECORD", record_path);
    CoreDoubleSetting say(settings, "CN_CORE_DOUBLE_SAY", fixture::kSayText);
    CoreDoubleSetting exit_code(settings, "CN_CORE_DOUBLE_EXIT", "7");

    asio::io_context io;
    auto started = start_side_process(io.get_executor(), fixture::core_double(), {"run", "-c", fixture::utf8(config)});
    ASSERT_TRUE(started) << started.error();
    SideProcess process = std::move(started).value();
    auto events = cn::test::all_events(io, process.output);

    std::vector<std::string> out, err;
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        if (events[i].kind == OutputEvent::Kind::stdout_line) out.push_back(events[i].text);
        if (events[i].kind == OutputEvent::Kind::stderr_line) err.push_back(events[i].text);
        EXPECT_NE(events[i].kind, OutputEvent::Kind::terminated) << "the termination notice comes last";
    }
    EXPECT_EQ(out, std::vector<std::string>{fixture::kSayText});
    EXPECT_EQ(err, std::vector<std::string>{std::string("err:") + fixture::kSayText});
    EXPECT_EQ(events.back().kind, OutputEvent::Kind::terminated);
    EXPECT_EQ(events.back().exit_code, 7);
    EXPECT_TRUE(fixture::process_reaped(process.handle.id()));

    std::string recorded = cn::test::read_file(dir.path() / "record");
    EXPECT_EQ(record_value(recorded, "pid"), std::to_string(process.handle.id()));
    EXPECT_NE(recorded.find("arg=run\narg=-c\narg=" + fixture::utf8(config) + "\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("config={\"x\":1}"), std::string::npos) << recorded;
}

TEST(PlatformSideProcessContract, OutputIsDrainedWithoutStalling) {
    TempDir dir;
    auto config = dir.path() / "config.json";
    cn::test::write_file(config, "{}");
    // Far more than a pipe holds: the double stalls unless we keep reading.
    CoreDoubleSetting chatter(dir.path(), "CN_CORE_DOUBLE_CHATTER", "300000");
    CoreDoubleSetting exit_code(dir.path(), "CN_CORE_DOUBLE_EXIT", "0");
    asio::io_context io;
    auto started = start_side_process(io.get_executor(), fixture::core_double(), {"run", "-c", fixture::utf8(config)});
    ASSERT_TRUE(started) << started.error();
    SideProcess process = std::move(started).value();
    auto events = cn::test::all_events(io, process.output);
    std::size_t out = 0, err = 0;
    for (const auto& ev : events) {
        if (ev.kind == OutputEvent::Kind::stdout_line) {
            ++out;
            EXPECT_EQ(ev.text, std::string(99, 'x'));
        }
        if (ev.kind == OutputEvent::Kind::stderr_line) ++err;
    }
    EXPECT_EQ(out, 3000u);
    EXPECT_EQ(err, 3000u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().exit_code, 0);
}

TEST(PlatformSideProcessContract, KillTerminatesWithoutWaiting) {
    TempDir dir;
    const std::string record_path = fixture::utf8(dir.path() / "record");
    CoreDoubleSetting record(dir.path(), "CN_CORE_DOUBLE_RECORD", record_path);
    auto config = dir.path() / "config.json";
    cn::test::write_file(config, "{}");
    asio::io_context io;
    auto started = start_side_process(io.get_executor(), fixture::core_double(), {"run", "-c", fixture::utf8(config)});
    ASSERT_TRUE(started) << started.error();
    auto process = std::move(started).value();
    process.handle.kill();
    process.handle.kill();  // twice, or after it ended: ignored
    auto events = cn::test::all_events(io, process.output);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, OutputEvent::Kind::terminated);
    EXPECT_TRUE(fixture::process_reaped(process.handle.id()));
    process.handle.kill();
}

// A kill may land while the child is still starting up; whatever it had
// begun by then (under Wine: a console host for a hidden console, taking the
// child's handles along) must not keep the output open. Several rounds, as
// the moment of the kill varies.
TEST(PlatformSideProcessContract, KillRightAfterStartEndsTheOutputEveryTime) {
    TempDir dir;
    auto config = dir.path() / "config.json";
    cn::test::write_file(config, "{}");
    asio::io_context io;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto started = start_side_process(io.get_executor(), fixture::core_double(), {"run", "-c", fixture::utf8(config)});
        ASSERT_TRUE(started) << started.error();
        auto process = std::move(started).value();
        process.handle.kill();
        auto events = cn::test::all_events(io, process.output);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, OutputEvent::Kind::terminated);
        EXPECT_TRUE(fixture::process_reaped(process.handle.id()));
    }
}

TEST(PlatformSideProcessContract, DroppingTheStreamOrTheHandleLeavesItRunning) {
    TempDir dir;
    auto config = dir.path() / "config.json";
    cn::test::write_file(config, "{}");
    const std::string record_path = fixture::utf8(dir.path() / "record");
    CoreDoubleSetting record(dir.path(), "CN_CORE_DOUBLE_RECORD", record_path);
    asio::io_context io;
    auto started = start_side_process(io.get_executor(), fixture::core_double(), {"run", "-c", fixture::utf8(config)});
    ASSERT_TRUE(started) << started.error();
    SideProcess process = std::move(started).value();
    const auto pid = process.handle.id();

    // Dropping the output stream first, then kill() through the handle.
    { OutputEvents dropped = std::move(process.output); }
    std::optional<ProcessHandle> handle(std::move(process.handle));
    ASSERT_TRUE(cn::test::wait_until([&] { return fs::exists(dir.path() / "record"); }));
    EXPECT_FALSE(fixture::process_ended(pid));
    handle->kill();
    EXPECT_TRUE(cn::test::wait_until([&] { return fixture::process_ended(pid); }));
    handle->kill();  // again, after it ended: ignored
    handle.reset();

    // Dropping the handle closes the input and nothing else.
    CoreDoubleSetting report(dir.path(), "CN_CORE_DOUBLE_STDIN_REPORT", "1");
    fs::remove(dir.path() / "record");
    auto again = start_side_process(io.get_executor(), fixture::core_double(), {"run", "-c", fixture::utf8(config)});
    ASSERT_TRUE(again) << again.error();
    SideProcess second = std::move(again).value();
    const auto second_pid = second.handle.id();
    ASSERT_TRUE(cn::test::wait_until([&] { return fs::exists(dir.path() / "record"); }));
    { ProcessHandle dropped = std::move(second.handle); }
    // The double has seen its input end: the drop has taken effect.
    ASSERT_TRUE(cn::test::wait_until([&] { return fs::exists(dir.path() / "record.stdin-closed"); }));
    EXPECT_FALSE(fixture::process_ended(second_pid)) << "dropping the handle must not stop the process";
    fixture::terminate(second_pid);
    auto events = cn::test::all_events(io, second.output);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, OutputEvent::Kind::terminated);
    EXPECT_TRUE(fixture::process_reaped(second_pid));
}
