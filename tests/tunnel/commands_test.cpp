// The tunnel commands on Linux: the shared rows
// (platform_contract/tunnel_commands_contract.cpp) with the real `gsettings`
// tool on a private keyfile backend, and the rows only Linux has. The core is
// the test double (tests/core_double); real_core_test.cpp runs the real core.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <signal.h>

#include <stdexcept>

#include "../platform_contract/tunnel_commands.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace cn::tunnel;
using cn::test::gsettings_get;
using cn::test::gsettings_set;
using cn::test::kLink;
using cn::test::StdoutCapture;

namespace {

const std::string kOn = "🪟 Linux: Системный прокси ВКЛЮЧЕН\n";
const std::string kOff = "🪟 Linux: Системный прокси ВЫКЛЮЧЕН\n";
const std::string kProxy = "org.gnome.system.proxy";
const std::string kSocks = "org.gnome.system.proxy.socks";

class Commands : public cn::test::TunnelCommandsBase {};
class CoreLost : public cn::test::CoreLostBase {};

TEST_F(CoreLost, ACoreKilledFromOutsideIsDroppedAndReported) {
    expect_reported({"killed", [](long core) { ::kill(static_cast<pid_t>(core), SIGKILL); }, std::nullopt,
                     {"bye", "err:bye"}, "Ядро завершилось само (остановлено сигналом):\n"});
}

// Wine names no owner of a listening socket, so only here can another
// program's SOCKS5 server be told apart from the core.
TEST_F(Commands, StartOutcomesWithAnotherSocksServerOnThePort) {
    expect_start_outcome({"port held by another SOCKS5 server", {{"CN_CORE_DOUBLE_LISTEN", "none"}},
                          StartCase::Holder::socks,
                          "Ядро не запустилось: порт 127.0.0.1:10808 занят другой программой"});
}

TEST_F(Commands, AFailedSwitchOffIsReportedAndTheCoreKeepsServing) {
    gsettings_set(kProxy, "mode", "'auto'");
    ASSERT_TRUE(started(kLink));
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
        const long core = recorded_pid(take_record());
        EXPECT_EQ(pid(), -1);
        EXPECT_FALSE(cn::test::run_task(runtime_.executor(), vpn_status(state_)).running);
        // Gone and reaped by the time the answer came.
        EXPECT_TRUE(reaped(core)) << "core " << core << " left behind";
        EXPECT_NE(cn::test::socks_handshake(), "ok");
        EXPECT_EQ(gsettings_get(kProxy, "mode"), "'auto'");
        EXPECT_EQ(gsettings_get(kSocks, "host"), "'socks.example'");
        EXPECT_FALSE(fs::exists(saved));
    }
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

}  // namespace

// ---- the Linux facts of the shared rows -------------------------------------

namespace cn::test::commands {

const std::string kOnLine = kOn;
const std::string kOffLine = kOff;
// 4 MiB.
const char* const kChatterBytes = "4194304";

void prepare() { use_private_settings(); }

void arrange_users_own() {
    gsettings_set(kProxy, "mode", "'auto'");
    gsettings_set(kSocks, "host", "'old.example'");
}

std::string proxy_view() {
    return "mode " + gsettings_get(kProxy, "mode") + ", socks " + gsettings_get(kSocks, "host") + ":" +
           gsettings_get(kSocks, "port");
}

std::string ours_view() { return "mode 'manual', socks '127.0.0.1':10808"; }

std::vector<LeftBehind> ours_left_behind() {
    return {{"ours",
             [] {
                 gsettings_set(kProxy, "mode", "'manual'");
                 gsettings_set(kSocks, "host", "'127.0.0.1'");
                 gsettings_set(kSocks, "port", "10808");
             },
             "mode 'none', socks '127.0.0.1':10808"}};
}

std::shared_ptr<void> hold_core_port_silently() { return std::make_shared<SilentHolder>(); }

}  // namespace cn::test::commands
