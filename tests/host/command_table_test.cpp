// The own commands bound to the real tunnel control, through the
// dispatcher: answers, plain-text failures, tasks on the runtime, and the
// core-lost event.
#include <gtest/gtest.h>

#include <signal.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "../support/command_table_harness.h"
#include "main/window_destroyed.h"

namespace fs = std::filesystem;

namespace {

using cn::host::Answer;
using cn::host::Json;

const std::string kLink = "vless://2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d@127.0.0.1:443?sni=example.com";

// With `core`, the core double beside this "executable"; without, a start
// fails after the link is read.
struct Table : cn::test::CommandTableHarness {
    explicit Table(bool core = false) {
        if (core) fs::copy_file(CN_CORE_DOUBLE, exe() / "xray");
        cn::host::add_command_table(dispatcher, runtime, state, {data(), exe()}, events);
    }

    long core_pid() {
        std::string record;
        EXPECT_TRUE(cn::test::wait_until([&] {
            record = cn::test::read_file(dir.path() / "data" / "core_double.record");
            return record.rfind("pid=", 0) == 0;
        }));
        return std::atol(record.c_str() + 4);
    }
};

// A loopback TCP listener on a free port.
struct Listener {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

TEST(CommandTable, StopWithoutACoreAnswersAlreadyStoppedFromAWorker) {
    Table t;
    auto r = t.call("stop_vpn", Json::object());
    ASSERT_TRUE(r.answer.ok()) << r.answer.error();
    EXPECT_EQ(r.answer.value(), "Already stopped");
    EXPECT_NE(r.thread, std::this_thread::get_id());
}

TEST(CommandTable, PingAnswersWholeMillisecondsOrThePlainError) {
    Table t;
    std::uint16_t closed;
    {
        Listener open;
        auto ok = t.call("ping_server", {{"ip", "127.0.0.1"}, {"port", open.port()}});
        ASSERT_TRUE(ok.answer.ok()) << ok.answer.error();
        ASSERT_TRUE(ok.answer.value().is_number_integer());
        EXPECT_GE(ok.answer.value().get<int>(), 1);
        closed = open.port();
    }
    auto refused = t.call("ping_server", {{"ip", "127.0.0.1"}, {"port", closed}});
    ASSERT_FALSE(refused.answer.ok());
    EXPECT_EQ(refused.answer.error(), "Err: Connection refused (os error 111)");
}

TEST(CommandTable, StartFailuresArePlainTextAndLeaveNothingHeld) {
    Table t;
    auto bad_link = t.call("start_vpn", {{"vlessLink", "https://not-a-share-link"}});
    ASSERT_FALSE(bad_link.answer.ok());
    EXPECT_EQ(bad_link.answer.error(), "Поддерживаются только vless:// ссылки");

    auto no_core = t.call("start_vpn", {{"vlessLink", kLink}});
    ASSERT_FALSE(no_core.answer.ok());
    EXPECT_EQ(no_core.answer.error(), (t.exe() / "xray").string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(t.call("stop_vpn", Json::object()).answer.value(), "Already stopped");
}

TEST(CommandTable, ArgumentsAreRefusedBeforeATaskStarts) {
    Table t;
    struct Case {
        std::string command;
        Json args;
        std::string error;
    } cases[] = {
        {"ping_server", {{"ip", "127.0.0.1"}, {"port", 70000}},
         "invalid args `port` for command `ping_server`: expected an integer from 0 to 65535, got 70000"},
        {"tunnel_check", {{"host", "example.com"}},
         "invalid args `port` for command `tunnel_check`: missing required key `port`"},
        {"start_vpn", {{"vlessLink", kLink}, {"nodeId", 1.5}},
         "invalid args `nodeId` for command `start_vpn`: expected an integer or a string, got 1.5"},
        {"start_vpn", {{"vlessLink", kLink}, {"nodeId", Json::array()}},
         "invalid args `nodeId` for command `start_vpn`: expected an integer or a string, got []"},
    };
    for (const auto& c : cases) {
        auto r = t.call(c.command, c.args);
        ASSERT_FALSE(r.answer.ok()) << c.command;
        EXPECT_EQ(r.answer.error(), c.error);
        EXPECT_EQ(r.thread, std::this_thread::get_id());
    }
}

TEST(CommandTable, StatusCarriesTheNodeTheStartWasFor) {
    Table t(true);
    auto idle = t.call("vpn_status", Json::object());
    ASSERT_TRUE(idle.answer.ok());
    EXPECT_EQ(idle.answer.value(), (Json{{"running", false}, {"since", nullptr}, {"nodeId", nullptr}, {"mode", nullptr}, {"blocked", false}}));

    struct Case {
        Json args;
        Json node;
    } cases[] = {
        {{{"vlessLink", kLink}}, nullptr},
        {{{"vlessLink", kLink}, {"nodeId", 7}}, 7},
        {{{"vlessLink", kLink}, {"nodeId", "nl-2"}}, "nl-2"},
        {{{"vlessLink", kLink}, {"nodeId", nullptr}}, nullptr},
    };
    for (const auto& c : cases) {
        auto started = t.call("start_vpn", c.args);
        ASSERT_TRUE(started.answer.ok()) << started.answer.error();
        EXPECT_EQ(started.answer.value(), "VPN Started");
        auto status = t.call("vpn_status", Json::object()).answer.value();
        EXPECT_EQ(status["running"], true);
        EXPECT_TRUE(status["since"].is_number_integer());
        EXPECT_EQ(status["nodeId"], c.node);
        EXPECT_EQ(status["mode"], "proxy");
        EXPECT_EQ(status["blocked"], false);
    }
    EXPECT_EQ(t.call("stop_vpn", Json::object()).answer.value(), "VPN Stopped");
    EXPECT_EQ(t.call("vpn_status", Json::object()).answer.value()["running"], false);
}

TEST(CommandTable, TunnelCheckWithoutACoreFailsAtOnce) {
    Table t;
    auto r = t.call("tunnel_check", {{"host", "example.com"}, {"port", 443}});
    ASSERT_FALSE(r.answer.ok());
    EXPECT_EQ(r.answer.error(), "Туннель не запущен");
}

TEST(CommandTable, ALostCoreBecomesOneEventForThePage) {
    Table t(true);
    ASSERT_TRUE(t.call("start_vpn", {{"vlessLink", kLink}, {"nodeId", 3}}).answer.ok());
    const long core = t.core_pid();
    testing::internal::CaptureStdout();
    ::kill(static_cast<pid_t>(core), SIGKILL);
    ASSERT_TRUE(cn::test::wait_until([&] { return !t.events_so_far().empty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "🪟 Linux: Системный прокси ВЫКЛЮЧЕН\n");
    auto events = t.events_so_far();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "vpn_core_lost");
    EXPECT_EQ(events[0].second, (Json{{"exitCode", nullptr},
                                      {"lines", Json::array()},
                                      {"reason", "Ядро завершилось само (остановлено сигналом)"},
                                      {"blocked", false}}));
    EXPECT_EQ(t.call("vpn_status", Json::object()).answer.value(),
              (Json{{"running", false}, {"since", nullptr}, {"nodeId", nullptr}, {"mode", nullptr}, {"blocked", false}}));
}

TEST(WindowDestroyed, TerminatesAHeldCoreWhileTheHostLives) {
    Table t(true);
    auto started = t.call("start_vpn", {{"vlessLink", kLink}});
    ASSERT_TRUE(started.answer.ok()) << started.answer.error();
    const long core = t.core_pid();
    ASSERT_TRUE(cn::test::process_running(core));

    testing::internal::CaptureStdout();
    cn::host::on_window_destroyed(t.runtime, t.state);
    auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Окно закрыто. Экстренно выключаем прокси...\n🪟 Linux: Системный прокси ВЫКЛЮЧЕН\n");
    // The handler waits for the core to be gone.
    EXPECT_TRUE(cn::test::process_gone(core)) << "core " << core << " still there after the window was destroyed";
    EXPECT_EQ(t.call("stop_vpn", Json::object()).answer.value(), "Already stopped");
    EXPECT_TRUE(t.events_so_far().empty());
}

}  // namespace
