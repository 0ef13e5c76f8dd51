// start_vpn / stop_vpn / vpn_status / terminate_held_core with real child
// processes, real sockets and the real `gsettings` tool (on a private
// keyfile backend). The core is the test double (tests/core_double), which
// serves 127.0.0.1:10808 or fails on demand; real_core_test.cpp runs the
// real core.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <signal.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "../support/core_double_settings.h"
#include "test_support.h"
#include "tunnel/config/core_config.h"
#include "tunnel/control/core_watch.h"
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

// What the builder makes of kLink (with spaces around it, too).
const std::string kSpacedLinkConfig =
    R"({"inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"auth":"noauth","udp":true}}],)"
    R"("log":{"loglevel":"warning"},"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"127.0.0.1",)"
    R"("port":443,"users":[{"encryption":"none","flow":"xtls-rprx-vision","id":"2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d"}]}]},)"
    R"("streamSettings":{"network":"tcp","realitySettings":{"fingerprint":"chrome",)"
    R"("publicKey":"rsuMuhFfOSXp6BzBvZQj1Q6zARBn8APCQ3FVzcaIf34","serverName":"example.com","shortId":"0123abcd",)"
    R"("show":false,"spiderX":"/"},"security":"reality"}},{"protocol":"freedom","tag":"direct"}]})";

asio::awaitable<long> held_pid(VpnState& state) {
    auto core = co_await state.core_process.lock();
    co_return *core ? static_cast<long>((*core)->process.id()) : -1L;
}

// Test cleanup only: ends a core left running without printing anything,
// and waits until it is gone (the next test's core needs the port).
asio::awaitable<void> kill_held(VpnState& state) {
    auto core = co_await state.core_process.lock();
    if (*core) co_await end_core((*core)->process, *(*core)->watch);
    core->reset();
}

using Guard = AsyncMutex<std::optional<HeldCore>>::Guard;
asio::awaitable<void> take(VpnState& state, std::optional<Guard>& out) {
    out.emplace(co_await state.core_process.lock());
}

// Returns once every handler queued on the one-worker runtime before this
// call has run.
void drained(Runtime& single) {
    std::promise<void> marker;
    asio::post(single.executor(), [&marker] { marker.set_value(); });
    marker.get_future().wait();
}

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        cn::test::use_private_settings();
        fs::create_directories(bin());
        fs::copy_file(CN_CORE_DOUBLE_PATH, bin() / "xray");
        env_ = {dir_.path() / "data", bin()};
        double_set("CN_CORE_DOUBLE_RECORD", record().string());
    }
    void TearDown() override { cn::test::run_task(runtime_.executor(), kill_held(state_)); }

    fs::path bin() const { return dir_.path() / "bin"; }
    fs::path record() const { return dir_.path() / "record"; }
    fs::path config_path() const { return env_.data_folder / "config.json"; }
    // The double's settings reach it beside its config, in the data folder.
    void double_set(const char* name, const std::string& value) { cn::test::set_core_double(env_.data_folder, name, value); }
    void double_unset(const char* name) { cn::test::set_core_double(env_.data_folder, name, std::nullopt); }

    cn::Result<std::string> start(const std::string& link) {
        return cn::test::run_task(runtime_.executor(), start_vpn(env_, state_, link));
    }
    // The answer, or "error: " and the failure text.
    std::string stop() {
        auto stopped = cn::test::run_task(runtime_.executor(), stop_vpn(state_));
        return stopped ? stopped.value() : "error: " + stopped.error();
    }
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
    ASSERT_TRUE(start(spaced));
    EXPECT_EQ(cn::test::read_file(config_path()), kSpacedLinkConfig);
}

TEST_F(Commands, MissingCoreFailsAfterWritingTheConfigWithoutTouchingTheProxy) {
    fs::remove(bin() / "xray");
    gsettings_set(kProxy, "mode", "'auto'");
    StdoutCapture out;
    auto failed = start(kLink);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (bin() / "xray").string() + ": No such file or directory (os error 2)");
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
    drained(single);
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
    double_set("CN_CORE_DOUBLE_CHATTER", "4194304");
    ASSERT_TRUE(start(kLink));
    fs::path chattered = record();
    chattered += ".chattered";
    EXPECT_TRUE(cn::test::wait_until([&] { return fs::exists(chattered); }));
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
    drained(single);
    EXPECT_EQ(terminated.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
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

// Something else on 127.0.0.1:10808: a listener that completes handshakes
// and never says a word.
struct SilentHolder {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    SilentHolder() {
        asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 10808);
        acceptor.open(at.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(at);
        acceptor.listen();
    }
};

// Another program serving SOCKS5 on 127.0.0.1:10808: the double, started
// outside the host's control.
struct SocksHolder {
    asio::io_context io;
    std::optional<cn::platform::SideProcess> process;
    explicit SocksHolder(const fs::path& record) {
        const auto folder = record.parent_path() / "other";
        cn::test::set_core_double(folder, "CN_CORE_DOUBLE_LISTEN", "10808");
        cn::test::set_core_double(folder, "CN_CORE_DOUBLE_RECORD", record.string());
        auto started = cn::platform::start_side_process(io.get_executor(), CN_CORE_DOUBLE_PATH,
                                                        {"run", "-c", (folder / "config.json").string()});
        EXPECT_TRUE(started) << started.error();
        if (started) process.emplace(std::move(started).value());
    }
    ~SocksHolder() {
        if (!process) return;
        process->handle.kill();
        EXPECT_TRUE(cn::test::wait_until([] { return cn::test::socks_handshake() != "ok"; }));
    }
};

TEST_F(Commands, StartOutcomes) {
    enum class Holder { none, silent, socks };
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> modes;
        Holder holder;
        std::string result;
        std::string or_result = {};  // another answer as good
    } cases[] = {
        {"serves at once", {}, Holder::none, "VPN Started"},
        {"serves after 700 ms", {{"CN_CORE_DOUBLE_LISTEN_AFTER", "700"}}, Holder::none, "VPN Started"},
        {"exits at once with an error line",
         {{"CN_CORE_DOUBLE_EXIT", "23"}, {"CN_CORE_DOUBLE_SAY", "config refused"}},
         Holder::none,
         // Its two lines go to two pipes back to back: either may be read last.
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
        {"port held by another SOCKS5 server", {{"CN_CORE_DOUBLE_LISTEN", "none"}}, Holder::socks,
         "Ядро не запустилось: порт 127.0.0.1:10808 занят другой программой"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SilentHolder> silent;
        std::optional<SocksHolder> socks;
        if (c.holder == Holder::silent) silent.emplace();
        if (c.holder == Holder::socks) {
            socks.emplace(dir_.path() / "other.record");
            ASSERT_TRUE(cn::test::wait_until([] { return cn::test::socks_handshake() == "ok"; }));
        }
        for (auto [key, value] : c.modes) double_set(key, value);
        gsettings_set(kProxy, "mode", "'auto'");
        cn::Result<std::string> result = cn::Error{""};
        std::string out_text;
        {
            StdoutCapture out;
            result = start(kLink);
            out_text = out.text();
        }
        for (auto [key, value] : c.modes) double_unset(key);
        const std::string got = result ? result.value() : result.error();
        if (c.or_result.empty()) EXPECT_EQ(got, c.result);
        else EXPECT_TRUE(got == c.result || got == c.or_result) << got;
        const auto recorded = take_record();
        const long core = std::atol(recorded.c_str() + recorded.find('=') + 1);
        if (result) {
            EXPECT_EQ(out_text, kOn);
            EXPECT_EQ(gsettings_get(kProxy, "mode"), "'manual'");
            EXPECT_EQ(pid(), core);
            EXPECT_TRUE(cn::test::process_running(core));
            EXPECT_EQ(cn::test::socks_handshake(), "ok");
            EXPECT_EQ(stop(), "VPN Stopped");
        } else {
            EXPECT_EQ(out_text, "");
            EXPECT_EQ(gsettings_get(kProxy, "mode"), "'auto'");  // as it was
            EXPECT_EQ(pid(), -1);
            // Gone and reaped by the time the answer came.
            EXPECT_TRUE(cn::test::process_gone(core)) << "core " << core << " left behind";
        }
    }
}

TEST_F(Commands, ReplacedCoreIsGoneBeforeTheNextOneStarts) {
    ASSERT_TRUE(start(kLink));
    take_record();
    const long first = pid();
    ASSERT_TRUE(start(kLink));
    EXPECT_TRUE(cn::test::process_gone(first));  // no waiting: already reaped
    take_record();
    EXPECT_EQ(stop(), "VPN Stopped");
}

TEST_F(Commands, StatusAnswersWhatIsHeld) {
    auto status = [&] { return cn::test::run_task(runtime_.executor(), vpn_status(state_)); };
    EXPECT_FALSE(status().running);
    EXPECT_FALSE(status().since_ms);

    struct Case {
        NodeId node;
    } cases[] = {{NodeId{}}, {NodeId{std::int64_t{42}}}, {NodeId{std::string("de-1")}}};
    for (const auto& c : cases) {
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
    EXPECT_EQ(status().node_id, NodeId{});
}

class CoreLost : public Commands {
protected:
    void SetUp() override {
        Commands::SetUp();
        state_.on_core_lost = [this](const CoreLoss& loss) {
            std::lock_guard lock(mutex_);
            losses_.push_back(loss);
            lost_at_ = std::chrono::steady_clock::now();
        };
    }
    std::vector<CoreLoss> losses() {
        std::lock_guard lock(mutex_);
        return losses_;
    }
    std::mutex mutex_;
    std::vector<CoreLoss> losses_;
    std::chrono::steady_clock::time_point lost_at_;
};

TEST_F(CoreLost, ACoreThatExitsByItselfIsDroppedAndReported) {
    struct Case {
        const char* name;
        bool killed;  // from outside, by a signal; else it exits with 9
        std::optional<int> code;
        std::vector<std::string> lines;  // sorted
        std::string reason;              // the last line follows
    } cases[] = {
        {"exits with a status", false, 9, {"bye", "err:bye"}, "Ядро завершилось само (код 9):\n"},
        {"killed", true, std::nullopt, {"bye", "err:bye"}, "Ядро завершилось само (остановлено сигналом):\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex_);
            losses_.clear();
        }
        double_set("CN_CORE_DOUBLE_SAY", "bye");
        if (!c.killed) {
            double_set("CN_CORE_DOUBLE_EXIT", "9");
            double_set("CN_CORE_DOUBLE_EXIT_AFTER", "3000");
        }
        // The user's own setting, which the loss must give back.
        gsettings_set(kProxy, "mode", "'auto'");
        ASSERT_TRUE(start(kLink));
        double_unset("CN_CORE_DOUBLE_SAY");
        double_unset("CN_CORE_DOUBLE_EXIT");
        double_unset("CN_CORE_DOUBLE_EXIT_AFTER");
        const long core = pid();
        take_record();
        ASSERT_EQ(gsettings_get(kProxy, "mode"), "'manual'");
        StdoutCapture out;
        if (c.killed) ::kill(static_cast<pid_t>(core), SIGKILL);
        ASSERT_TRUE(cn::test::wait_until([&] { return !losses().empty(); }));
        // The report comes after the user's own proxy setting is back.
        EXPECT_EQ(gsettings_get(kProxy, "mode"), "'auto'");
        EXPECT_EQ(out.text(), kOff);
        auto got = losses();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].exit_code, c.code);
        // The double's two lines go to two pipes back to back: either may be
        // read first, and the reason names the one read last.
        auto lines = got[0].lines;
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, c.lines);
        ASSERT_FALSE(got[0].lines.empty());
        EXPECT_EQ(got[0].reason, c.reason + got[0].lines.back());
        EXPECT_EQ(pid(), -1);
        EXPECT_FALSE(cn::test::run_task(runtime_.executor(), vpn_status(state_)).running);
        EXPECT_TRUE(cn::test::process_gone(core));
        EXPECT_EQ(stop(), "Already stopped");
    }
}

TEST_F(CoreLost, AStoppedOrReplacedCoreIsNoLoss) {
    ASSERT_TRUE(start(kLink));
    ASSERT_TRUE(start(kLink));
    EXPECT_EQ(stop(), "VPN Stopped");
    // Both cores are reaped by now; their watchers have had the lock after
    // the stop, so a report would already be there.
    cn::test::run_task(runtime_.executor(), vpn_status(state_));
    EXPECT_TRUE(losses().empty());
}

TEST_F(Commands, AFailedSwitchOffIsReportedAndTheCoreKeepsServing) {
    gsettings_set(kProxy, "mode", "'auto'");
    ASSERT_TRUE(start(kLink));
    const long core = pid();
    const auto saved = cn::platform::data_folder() / "proxy-saved.json";
    ASSERT_TRUE(fs::exists(saved));
    // The keyfile store made unwritable: GIO keeps the change in memory only.
    const auto store = cn::test::use_private_settings() / "glib-2.0" / "settings";
    const auto away = store.parent_path() / "settings.away";
    fs::rename(store, away);
    cn::test::write_file(store, "");
    std::string refused;
    {
        StdoutCapture out;
        refused = stop();
        const std::string failure =
            "Не удалось выключить системный прокси: GSettings: the settings store did not keep mode";
        EXPECT_EQ(refused, "error: " + failure);
        EXPECT_EQ(out.text(), failure + "\n");
    }
    EXPECT_TRUE(cn::test::process_running(core));
    EXPECT_TRUE(cn::test::run_task(runtime_.executor(), vpn_status(state_)).running);
    EXPECT_TRUE(fs::exists(saved));
    // Once the store takes writes again, the stop goes through.
    fs::remove(store);
    fs::rename(away, store);
    StdoutCapture out;
    EXPECT_EQ(stop(), "VPN Stopped");
    EXPECT_EQ(out.text(), kOff);
    EXPECT_TRUE(gone(core));
    EXPECT_EQ(gsettings_get(kProxy, "mode"), "'auto'");
    EXPECT_FALSE(fs::exists(saved));
}

// Test double for the proxy switch-on: switches on for real, then throws, as
// an exception part-way through the store's writes would. No real store can
// be made to throw.
cn::Result<std::monostate> switch_on_then_throw_double(bool lan_bypass) {
    (void)enable_system_proxy(lan_bypass);
    throw std::runtime_error("the settings store went away");
}

// The switch-on comes after the core is held; when it fails or throws, the
// start is one failure: a plain text, no core held or left running, the
// user's proxy as it was.
TEST_F(Commands, ASwitchOnThatFailsOrThrowsEndsTheStartAsOneFailure) {
    struct Case {
        const char* name;
        bool store_refuses;  // the real keyfile store made unwritable
        cn::Result<std::monostate> (*switch_on)(bool);
        std::string error;
    } cases[] = {
        {"the settings store refuses", true, enable_system_proxy,
         "Не удалось включить системный прокси: GSettings: the settings store did not keep socks.host"},
        {"the switch throws", false, switch_on_then_throw_double,
         "Не удалось включить системный прокси: the settings store went away"},
    };
    const auto saved = cn::platform::data_folder() / "proxy-saved.json";
    const auto store = cn::test::use_private_settings() / "glib-2.0" / "settings";
    const auto away = store.parent_path() / "settings.away";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gsettings_set(kProxy, "mode", "'auto'");
        gsettings_set(kSocks, "host", "'socks.example'");
        TunnelEnv env = env_;
        env.switch_proxy_on = c.switch_on;
        if (c.store_refuses) {
            fs::rename(store, away);
            cn::test::write_file(store, "");
        }
        cn::Result<std::string> result = cn::Error{""};
        EXPECT_NO_THROW(result = cn::test::run_task(runtime_.executor(), start_vpn(env, state_, kLink)));
        if (c.store_refuses) {
            fs::remove(store);
            fs::rename(away, store);
        }
        ASSERT_FALSE(result) << result.value();
        EXPECT_EQ(result.error(), c.error);
        const auto recorded = take_record();
        const long core = std::atol(recorded.c_str() + recorded.find('=') + 1);
        EXPECT_EQ(pid(), -1);
        EXPECT_FALSE(cn::test::run_task(runtime_.executor(), vpn_status(state_)).running);
        // Gone and reaped by the time the answer came.
        EXPECT_TRUE(cn::test::process_gone(core)) << "core " << core << " left behind";
        EXPECT_NE(cn::test::socks_handshake(), "ok");
        EXPECT_EQ(gsettings_get(kProxy, "mode"), "'auto'");
        EXPECT_EQ(gsettings_get(kSocks, "host"), "'socks.example'");
        EXPECT_FALSE(fs::exists(saved));
    }
}

TEST_F(Commands, TunnelCheckNeedsAHeldCoreAndSaysWhatTheCoreAnswered) {
    auto check = [&] { return cn::test::run_task(runtime_.executor(), tunnel_check(state_, "127.0.0.1", 80)); };
    auto none = check();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Туннель не запущен");
    ASSERT_TRUE(start(kLink));
    // The double refuses every CONNECT.
    auto refused = check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Нет связи через туннель: ядро не открыло соединение: в соединении отказано");
    for (const std::string host : {"", "example.com\r\nX-Injected: 1"}) {
        auto bad = cn::test::run_task(runtime_.executor(), tunnel_check(state_, host, 80));
        ASSERT_FALSE(bad) << host;
        EXPECT_EQ(bad.error(), "Неверное имя сервера для проверки: \"" + host + "\"");
    }
}

}  // namespace
