// The tunnel commands, one body for both platforms: each test program links
// this with its platform's facts (tunnel_commands_fixture.h,
// platform_fixture.h) and runs it against its own proxy settings, with the
// core test double, which serves 127.0.0.1:10808 or fails on demand.
#include "tunnel_commands.h"

#include <functional>

#include "../support/core_double_record.h"
#include "tunnel/config/core_config.h"

namespace fs = std::filesystem;
using namespace cn::tunnel;
using cn::test::kLink;
using cn::test::StdoutCapture;
namespace commands = cn::test::commands;
namespace fixture = cn::test::fixture;

namespace {

// What the builder makes of kLink (with spaces around it, too).
const std::string kSpacedLinkConfig =
    R"({"inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"auth":"noauth","udp":true}}],)"
    R"("log":{"loglevel":"warning"},"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"127.0.0.1",)"
    R"("port":443,"users":[{"encryption":"none","flow":"xtls-rprx-vision","id":"2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d"}]}]},)"
    R"("streamSettings":{"network":"tcp","realitySettings":{"fingerprint":"chrome",)"
    R"("publicKey":"rsuMuhFfOSXp6BzBvZQj1Q6zARBn8APCQ3FVzcaIf34","serverName":"example.com","shortId":"0123abcd",)"
    R"("show":false,"spiderX":"/"},"security":"reality"}},{"protocol":"freedom","tag":"direct"}]})";

// Adds nothing to its base. The derived name is the suite name gtest prints and filters by, while
// start(), stop(), started(), pid() and take_record() are inherited.
class TunnelCommandsContract : public cn::test::TunnelCommandsBase {};
// A suite of its own because the lost-core rows also need expect_reported() and losses(), which
// they take from this base.
class TunnelCoreLostContract : public cn::test::CoreLostBase {};

}  // namespace

// With no core held, stop() must still switch off a proxy that an earlier run left on. The answer
// says "Already stopped", yet the off line is printed and the settings change to after_off.
TEST_F(TunnelCommandsContract, StopWithNoCoreSwitchesOffAnyway) {
    for (const auto& left : commands::ours_left_behind()) {
        SCOPED_TRACE(left.name);
        left.arrange();
        // Opened after arrange(), so only what stop() itself prints is compared with the off line.
        StdoutCapture out;
        EXPECT_EQ(stop(), "Already stopped");
        EXPECT_EQ(out.text(), commands::kOffLine);
        EXPECT_EQ(commands::proxy_view(), left.after_off);
    }
}

// Follows one session from start to stop and checks each side of it: the returned text, the switch
// line, config.json, the process and the proxy settings.
TEST_F(TunnelCommandsContract, StartRunsTheCoreOnItsConfigAndStopEndsIt) {
    commands::arrange_users_own();
    const std::string users_own = commands::proxy_view();
    // The expected file comes from the builder itself, so this row checks the hand-over to disk
    // and to the core. The JSON text is pinned by LinkReachesTheBuilderUnchanged.
    const std::string config = build_core_config(kLink).value();
    {
        StdoutCapture out;
        auto started = start(kLink);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(started.value(), "VPN Started");
        EXPECT_EQ(out.text(), commands::kOnLine);
    }
    EXPECT_EQ(cn::test::read_file(config_path()), config);
    const auto recorded = take_record();
    const long core = pid();
    // The record holds the double's pid, its three arguments and the config it was given, in that
    // order. One comparison therefore shows that the held process is the one that ran, and that it
    // was pointed at config_path().
    EXPECT_EQ(recorded, "pid=" + std::to_string(core) + "\narg=run\narg=-c\narg=" + fixture::utf8(config_path()) +
                            "\nconfig=" + config);
    EXPECT_EQ(commands::proxy_view(), commands::ours_view());
    EXPECT_TRUE(running(core));

    {
        StdoutCapture out;
        EXPECT_EQ(stop(), "VPN Stopped");
        EXPECT_EQ(out.text(), commands::kOffLine);
    }
    EXPECT_TRUE(gone(core)) << "core " << core << " still there";
    // pid() gives -1 when the state holds no core, so the stop has to clear the state as well as
    // end the process.
    EXPECT_EQ(pid(), -1);
    EXPECT_EQ(commands::proxy_view(), users_own);           // the user's own, back
    EXPECT_EQ(cn::test::read_file(config_path()), config);  // survives the stop
    EXPECT_EQ(stop(), "Already stopped");
}

// A start with a bad link still ends the session before it. The user is left with no core and with
// their own proxy settings back, not with the old tunnel still up.
TEST_F(TunnelCommandsContract, InvalidLinkEndsTheRunningCoreAndFailsWithTheLinkError) {
    commands::arrange_users_own();
    const std::string users_own = commands::proxy_view();
    for (const std::string bad : {"http://example.com/", "not a link at all", "https://example.com"}) {
        SCOPED_TRACE(bad);
        // Each bad link gets a running core of its own, because the failed start of the pass
        // before has already ended the last one.
        ASSERT_TRUE(started(kLink));
        take_record();
        const long core = pid();
        // Opened after the good start, so its on line stays out. The failing start is then
        // expected to print the off line alone.
        StdoutCapture out;
        auto failed = start(bad);
        ASSERT_FALSE(failed) << bad;
        // The error is compared with the builder's own, so start() may neither wrap nor reword it.
        EXPECT_EQ(failed.error(), build_core_config(bad).error());
        EXPECT_EQ(out.text(), commands::kOffLine);
        EXPECT_TRUE(gone(core));
        EXPECT_EQ(commands::proxy_view(), users_own);
        EXPECT_EQ(stop(), "Already stopped");
    }
}

// A start while a core is held works as a stop followed by a start: a new process, and the old one
// gone.
TEST_F(TunnelCommandsContract, SecondStartReplacesTheFirstCore) {
    ASSERT_TRUE(started(kLink));
    take_record();
    const long first = pid();
    StdoutCapture out;
    ASSERT_TRUE(started(kLink));
    // The order matters: the off line of the first session comes before the on line of the second.
    // Joined the other way round, the proxy would end up off with a core running.
    EXPECT_EQ(out.text(), commands::kOffLine + commands::kOnLine);
    const long second = pid();
    EXPECT_NE(first, second);
    EXPECT_TRUE(gone(first));
    EXPECT_NE(take_record().find("pid=" + std::to_string(second)), std::string::npos);
    EXPECT_TRUE(running(second));
}

// The link goes in with two spaces before it and a space and newline after it. The file is
// compared with a literal instead of a second builder call, so key order and spacing are pinned
// too.
TEST_F(TunnelCommandsContract, LinkReachesTheBuilderUnchanged) {
    const std::string spaced = "  " + kLink + " \n";
    ASSERT_TRUE(started(spaced));
    EXPECT_EQ(cn::test::read_file(config_path()), kSpacedLinkConfig);
}

// Pins the order of steps in a start: config first, then the core, then the proxy. With the
// program gone the second step fails, so the file is there and the settings are as they were.
TEST_F(TunnelCommandsContract, MissingCoreFailsAfterWritingTheConfigWithoutTouchingTheProxy) {
    fs::remove(core_path());
    commands::arrange_users_own();
    const std::string users_own = commands::proxy_view();
    StdoutCapture out;
    auto failed = start(kLink);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), fixture::missing_program_error(fixture::utf8(core_path())));
    // Neither switch line is expected: no earlier core was held, so there was nothing to switch
    // off, and the new one never got as far as switching on.
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(cn::test::read_file(config_path()), build_core_config(kLink).value());
    EXPECT_EQ(commands::proxy_view(), users_own);
    EXPECT_EQ(pid(), -1);
}

// Each case first starts a good core, then starts again with a data folder that cannot take the
// config. The first core must be gone even though nothing could replace it.
TEST_F(TunnelCommandsContract, FileErrorsCarryTheSystemMessageAndEndTheRunningCore) {
    using cn::test::fixture::FileFault;
    // The folder is given as a function because its base is made inside the loop. The fault only
    // selects which system message the platform's fixture supplies.
    struct Case {
        const char* name;
        // Arranges the fault under `base` and returns the data folder to use.
        std::function<fs::path(const fs::path& base)> data_folder;
        FileFault fault;
    } cases[] = {
        {"data folder under a regular file",
         [](const fs::path& base) {
             // A regular file stands where a parent folder is needed, so "data" cannot be created
             // below it.
             cn::test::write_file(base / "file", "x");
             return base / "file" / "data";
         },
         FileFault::folder_under_a_file},
        {"config.json is a folder",
         [](const fs::path& base) {
             // Here the data folder is fine, and it is the writing of config.json that fails,
             // because a folder already has that name.
             fs::create_directories(base / "data" / "config.json");
             return base / "data";
         },
         FileFault::file_is_a_folder},
        {"data folder is a regular file",
         [](const fs::path& base) {
             cn::test::write_file(base / "data", "a file where the data folder should be");
             return base / "data";
         },
         FileFault::folder_over_a_file},
    };
    int n = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(started(kLink)) << c.name;
        take_record();
        const long core = pid();
        // The counter gives case0, case1 and case2, so what one fault leaves on disk cannot change
        // the next.
        auto base = dir_.path() / ("case" + std::to_string(n++));
        fs::create_directories(base);
        // bin() is the working one, which leaves the data folder as the only cause of failure.
        TunnelEnv broken{c.data_folder(base), bin()};
        StdoutCapture out;
        // Calls start_vpn() directly to pass the broken environment, but with the same state_, so
        // that it finds the core started above.
        auto failed = cn::test::run_task(runtime_.executor(), start_vpn(broken, state_, kLink));
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error(), fixture::file_fault_error(c.fault)) << c.name;
        EXPECT_EQ(out.text(), commands::kOffLine) << c.name;
        EXPECT_TRUE(gone(core)) << c.name;
        EXPECT_EQ(pid(), -1) << c.name;
    }
}

// Holds the lock, queues six commands behind it and then lets go. Both the printed lines and the
// results must come out in the order the commands were spawned.
TEST_F(TunnelCommandsContract, CommandsRunInArrivalOrder) {
    // One worker: tasks reach the lock in the order they were spawned.
    Runtime single(1, 1);
    // Kept in an optional so that reset() can release the lock at a chosen moment while the row
    // goes on.
    std::optional<cn::test::HeldGuard> held;
    cn::test::run_task(single.executor(), cn::test::take(state_, held));

    std::mutex mutex;
    std::vector<std::string> finished;
    // Runs on the worker of `single`, while the test thread reads the same vector, hence the
    // mutex.
    auto record_done = [&](std::string what) {
        std::lock_guard lock(mutex);
        finished.push_back(std::move(what));
    };
    // The link and tag are taken by value because the coroutine outlives the call expression that
    // made it. The lambda itself must also stay in scope until every future has been waited for,
    // as its captures are used when the coroutine resumes.
    auto starter = [&](std::string link, std::string tag) -> asio::awaitable<void> {
        auto r = co_await start_vpn(env_, state_, link);
        record_done(tag + ":" + (r ? r.value() : r.error()));
    };
    auto stopper = [&](std::string tag) -> asio::awaitable<void> {
        record_done(tag + ":" + (co_await stop_vpn(state_)).value());
    };
    const std::string bad = "http://example.com/";
    std::vector<std::future<void>> done;
    done.push_back(cn::test::spawn_task(single.executor(), starter(kLink, "1")));
    done.push_back(cn::test::spawn_task(single.executor(), stopper("2")));
    done.push_back(cn::test::spawn_task(single.executor(), starter(kLink, "3")));
    done.push_back(cn::test::spawn_task(single.executor(), starter(bad, "4")));
    done.push_back(cn::test::spawn_task(single.executor(), stopper("5")));
    done.push_back(cn::test::spawn_task(single.executor(), starter(kLink, "6")));
    // One worker runs handlers in order: once this marker has run, every
    // command above has reached the lock.
    cn::test::drained(single);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(finished.empty()) << "a command ran while the lock was held";
    }
    {
        StdoutCapture out;
        // Released only once the capture is open, so no line of the six commands is missed.
        held.reset();
        for (auto& f : done) f.get();
        const auto& on = commands::kOnLine;
        const auto& off = commands::kOffLine;
        // Traced by command: 1 on, 2 off, 3 on, 4 off (its bad link ends the core of 3), 5 off
        // (nothing held, still printed), 6 on.
        EXPECT_EQ(out.text(), on + off + on + off + off + on);
    }
    // Read without the mutex, since every future has been waited for and nothing adds to the
    // vector any more.
    EXPECT_EQ(finished, (std::vector<std::string>{"1:VPN Started", "2:VPN Stopped", "3:VPN Started",
                                                  "4:" + build_core_config(bad).error(), "5:Already stopped",
                                                  "6:VPN Started"}));
    // Command 6 leaves a core running that was started on `single`, so it is ended before that
    // runtime is destroyed at the end of the row.
    cn::test::run_task(single.executor(), cn::test::kill_held(state_));
}

// If nobody read the core's output, a full pipe would block the core in a write. The row passes
// only when the double gets through all of its output.
TEST_F(TunnelCommandsContract, OutputDrainKeepsAChattyCoreRunning) {
    // Far more than a pipe holds without a reader, on each stream.
    double_set("CN_CORE_DOUBLE_CHATTER", commands::kChatterBytes);
    auto started = start(kLink);
    ASSERT_TRUE(started) << started.error();
    // The += extends the file name itself, where / would have named an entry in a folder. The
    // marker therefore sits beside the record.
    fs::path chattered = record();
    chattered += ".chattered";
    EXPECT_TRUE(cn::test::wait_until([&] { return fs::exists(chattered); }));
}

// Unlike stop(), this way out prints no line, with or without a core held, but it restores the
// user's settings just the same.
TEST_F(TunnelCommandsContract, TerminateHeldCoreEndsAHeldCoreAndLeavesTheProxyOff) {
    {
        StdoutCapture out;
        cn::test::run_task(runtime_.executor(), terminate_held_core(state_));
        EXPECT_EQ(out.text(), "");
    }
    commands::arrange_users_own();
    const std::string users_own = commands::proxy_view();
    ASSERT_TRUE(started(kLink));
    take_record();
    const long core = pid();
    // Makes sure the proxy really was switched on, as otherwise the comparison with users_own
    // below would prove nothing.
    ASSERT_EQ(commands::proxy_view(), commands::ours_view());
    {
        StdoutCapture out;
        cn::test::run_task(runtime_.executor(), terminate_held_core(state_));
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_TRUE(gone(core));
    EXPECT_EQ(commands::proxy_view(), users_own);
    EXPECT_EQ(stop(), "Already stopped");
}

// A termination that arrives during a start must wait for it, or the start could leave behind a
// core that nobody ends.
TEST_F(TunnelCommandsContract, TerminateHeldCoreLetsAStartInProgressFinishFirst) {
    commands::arrange_users_own();
    const std::string users_own = commands::proxy_view();
    Runtime single(1, 1);
    std::optional<cn::test::HeldGuard> held;  // stands for a start_vpn still running
    cn::test::run_task(single.executor(), cn::test::take(state_, held));
    // Spawned before the termination on a runtime with one worker, so the start is first in line
    // for the lock.
    auto started = cn::test::spawn_task(single.executor(), start_vpn(env_, state_, kLink));
    auto terminated = cn::test::spawn_task(single.executor(), terminate_held_core(state_));
    cn::test::drained(single);
    // A wait of zero only polls: timeout means that the termination has not finished while the
    // lock is held.
    EXPECT_EQ(terminated.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    {
        StdoutCapture out;
        held.reset();
        ASSERT_TRUE(started.get());
        terminated.get();
        EXPECT_EQ(out.text(), commands::kOnLine);
    }
    // The pid comes from the double's record, because by now the state no longer holds the core.
    const long core = recorded_pid(take_record());
    EXPECT_TRUE(gone(core));
    EXPECT_EQ(commands::proxy_view(), users_own);
    EXPECT_EQ(cn::test::run_task(single.executor(), cn::test::held_pid(state_)), -1);
}

TEST_F(TunnelCommandsContract, StartOutcomes) {
    using Holder = StartCase::Holder;
    // Each row gives a name, the settings for the double, who holds the port, and the expected
    // text. Serving 700 ms late still counts as started, an early exit is reported with its code
    // (23 or 5), and a core that never serves is given up after 10 s.
    const StartCase cases[] = {
        {"serves at once", {}, Holder::none, "VPN Started"},
        {"serves after 700 ms", {{"CN_CORE_DOUBLE_LISTEN_AFTER", "700"}}, Holder::none, "VPN Started"},
        {"exits at once with an error line",
         {{"CN_CORE_DOUBLE_EXIT", "23"}, {"CN_CORE_DOUBLE_SAY", "config refused"}},
         Holder::none,
         "Ядро завершилось при запуске (код 23):\nerr:config refused",
         "Ядро завершилось при запуске (код 23):\nconfig refused"},
        {"exits after 300 ms without serving",
         {{"CN_CORE_DOUBLE_EXIT", "5"}, {"CN_CORE_DOUBLE_EXIT_AFTER", "300"}, {"CN_CORE_DOUBLE_LISTEN", "none"}},
         Holder::none,
         "Ядро завершилось при запуске (код 5)"},
        {"never serves", {{"CN_CORE_DOUBLE_LISTEN", "none"}}, Holder::none,
         "Ядро не открыло порт 127.0.0.1:10808 за 10 с"},
        {"port held by a silent program", {}, Holder::silent,
         "Ядро не запустилось: порт 127.0.0.1:10808 занят другой программой\n"
         "listen tcp 127.0.0.1:10808: bind: address already in use"},
    };
    for (const auto& c : cases) expect_start_outcome(c);
}

// Checks reaped() straight after the second start returns. The first core must be fully gone by
// then, since both would want the same port.
TEST_F(TunnelCommandsContract, ReplacedCoreIsGoneBeforeTheNextOneStarts) {
    ASSERT_TRUE(started(kLink));
    take_record();
    const long first = pid();
    ASSERT_TRUE(started(kLink));
    EXPECT_TRUE(reaped(first));  // no waiting: already reaped
    take_record();
    EXPECT_EQ(stop(), "VPN Stopped");
}

TEST_F(TunnelCommandsContract, StatusAnswersWhatIsHeld) {
    auto status = [&] { return cn::test::run_task(runtime_.executor(), vpn_status(state_)); };
    EXPECT_FALSE(status().running);
    EXPECT_FALSE(status().since_ms);

    // One value for each form of node id used here: empty, a number and a string. Each pass
    // replaces the core of the last, so the status must also drop the previous id and time.
    struct Case {
        NodeId node;
    } cases[] = {{NodeId{}}, {NodeId{std::int64_t{42}}}, {NodeId{std::string("de-1")}}};
    for (const auto& c : cases) {
        // Taken on both sides of the start to bracket since_ms. The bounds are inclusive because
        // all three may fall in the same millisecond.
        const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        ASSERT_TRUE(cn::test::run_task(runtime_.executor(), start_vpn(env_, state_, kLink, c.node)));
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        auto s = status();
        EXPECT_TRUE(s.running);
        ASSERT_TRUE(s.since_ms);
        EXPECT_GE(*s.since_ms, before);
        EXPECT_LE(*s.since_ms, after);
        EXPECT_EQ(s.node_id, c.node);
    }
    stop();
    EXPECT_FALSE(status().running);
    // The last pass left "de-1" in the state, so an empty id here shows that the stop clears it.
    EXPECT_EQ(status().node_id, NodeId{});
}

TEST_F(TunnelCoreLostContract, ACoreThatExitsByItselfIsDroppedAndReported) {
    expect_reported({"exits with a status", nullptr, 9, {"bye", "err:bye"}, "Ядро завершилось само (код 9):\n"});
}

// One core ends by being replaced and one by stop(). Neither may be reported, as a loss means an
// exit nobody asked for.
TEST_F(TunnelCoreLostContract, AStoppedOrReplacedCoreIsNoLoss) {
    ASSERT_TRUE(started(kLink));
    ASSERT_TRUE(started(kLink));
    EXPECT_EQ(stop(), "VPN Stopped");
    // Both cores are reaped by now; their watchers have had the lock after
    // the stop, so a report would already be there.
    cn::test::run_task(runtime_.executor(), vpn_status(state_));
    EXPECT_TRUE(losses().empty());
}

// Walks through the failures of the check: no core held, a core that refuses the connection, and a
// host name that is turned down.
TEST_F(TunnelCommandsContract, TunnelCheckNeedsAHeldCoreAndSaysWhatTheCoreAnswered) {
    auto check = [&] { return cn::test::run_task(runtime_.executor(), tunnel_check(state_, "127.0.0.1", 80)); };
    auto none = check();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Туннель не запущен");
    ASSERT_TRUE(started(kLink));
    // The double refuses every CONNECT.
    auto refused = check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Нет связи через туннель: ядро не открыло соединение: в соединении отказано");
    // A line break inside a host would end its line in the CONNECT request and begin a header.
    // Such names get an error of their own, which differs from the double's refusal above.
    for (const std::string host : {"", "example.com\r\nX-Injected: 1"}) {
        auto bad = cn::test::run_task(runtime_.executor(), tunnel_check(state_, host, 80));
        ASSERT_FALSE(bad) << host;
        EXPECT_EQ(bad.error(), "Неверное имя сервера для проверки: \"" + host + "\"");
    }
}
