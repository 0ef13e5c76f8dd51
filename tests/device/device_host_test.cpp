// start_vpn in device mode through the program's own command table, up to
// the privileged helper's pipe: missing pieces, a cancelled or refused
// password, a helper that refuses, and what the host does with the
// helper's answers (loss with the kill switch holding, a killed helper).
// pkexec and the helper are test doubles here (shell scripts, named so):
// the real pair needs root, a polkit agent and network namespaces, and runs
// in device_netns_test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "../support/command_table_harness.h"

namespace fs = std::filesystem;

namespace {

using cn::host::Answer;
using cn::host::Json;

const std::string kLink = "vless://2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d@127.0.0.1:443?sni=example.com";

// Test double for corvanenet-device-helper: reads one request, appends it
// to "requests", answers as the file "behaviour" says, and like the helper
// answers "stopped" once its input closes. Runs no core, touches nothing.
const char* kHelperDouble = R"(#!/bin/sh
dir=$(dirname "$0")
echo $$ > "$dir/helper.pid"
req=
while IFS= read -r line; do [ -z "$line" ] && break; req="$req$line;"; done
echo "$req" >> "$dir/requests"
case $req in *"action stop"*) echo stopped; exit 0;; esac
case $(cat "$dir/behaviour") in
  refuse) echo "error refused: the request comes from user 1000"; exit 2;;
  die) echo "the core ended before its device came up" >&2; exit 1;;
  ready) echo ready;;
  lose) echo ready; echo "core: exit status 2" >&2; echo "lost blocked";;
  lose-open) echo ready; echo "lost open";;
esac
while read -r _; do :; done
echo stopped
)";

// Test doubles for pkexec: one passes the call through unprivileged, the
// others end as pkexec does when the dialog is dismissed (126) or the
// authorisation fails (127).
const char* kPkexecPass = "#!/bin/sh\nexec \"$@\"\n";
const char* kPkexecCancel = "#!/bin/sh\nexit 126\n";
const char* kPkexecDeny = "#!/bin/sh\necho 'Error executing command as another user: Not authorized' >&2\nexit 127\n";

void write_script(const fs::path& path, const std::string& text) {
    cn::test::write_file(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

struct Host : cn::test::CommandTableHarness {
    // `pkexec`: a double's text, or none for no pkexec at all; `helper`:
    // with or without the helper double beside the "executable".
    Host(const char* pkexec, bool helper, const std::string& behaviour = "ready", bool kill_switch = true) {
        if (pkexec) write_script(pkexec_path(), pkexec);
        if (helper) write_script(exe() / "corvanenet-device-helper", kHelperDouble);
        cn::test::write_file(exe() / "behaviour", behaviour);
        cn::host::add_command_table(
            dispatcher, runtime, state, {data(), exe(), pkexec_path()}, events, [] { return false; },
            [kill_switch] { return cn::host::ModeChoice{cn::tunnel::TunnelMode::device, kill_switch}; });
    }
    fs::path pkexec_path() const { return dir.path() / "pkexec"; }
    Answer call(const std::string& name, const Json& args) { return CommandTableHarness::call(name, args).answer; }
    Json status() { return call("vpn_status", Json::object()).value(); }
    std::vector<Json> losses() { return events_named(cn::host::kCoreLostEvent); }
    pid_t helper_pid() { return std::atoi(cn::test::read_file(exe() / "helper.pid").c_str()); }
    std::string requests() { return cn::test::read_file(exe() / "requests"); }
};

bool gone(pid_t pid) {
    return cn::test::wait_until([pid] { return ::kill(pid, 0) != 0; });
}

const Json kIdle{{"running", false}, {"since", nullptr}, {"nodeId", nullptr}, {"mode", nullptr}, {"blocked", false}};

struct FailureCase {
    const char* name;
    const char* pkexec;  // a double's text, none for no pkexec
    bool helper;
    std::string behaviour;
    std::string expected;  // the whole text; "{pkexec}"/"{helper}" stand for the paths
    bool helper_ran;
};

TEST(DeviceHost, AStartThatCannotGetTheHelperFailsWithAPlainTextAndLeavesNothing) {
    const std::vector<FailureCase> cases = {
        {"no pkexec", nullptr, true, "ready", "Режим «Весь трафик» недоступен: не найден pkexec ({pkexec})", false},
        {"no helper", kPkexecPass, false, "ready", "Режим «Весь трафик» недоступен: не найден помощник {helper}",
         false},
        {"password dialog dismissed", kPkexecCancel, true, "ready",
         "Подключение отменено: пароль администратора не введён", false},
        {"not authorised", kPkexecDeny, true, "ready",
         "Нет разрешения на режим «Весь трафик» (pkexec, код 127)\n"
         "Error executing command as another user: Not authorized",
         false},
        {"helper refuses", kPkexecPass, true, "refuse",
         "Помощник режима «Весь трафик» не смог подключить: refused: the request comes from user 1000", true},
        {"helper ends without an answer", kPkexecPass, true, "die",
         "Помощник режима «Весь трафик» завершился (код 1):\nthe core ended before its device came up", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(c.pkexec, c.helper, c.behaviour);
        auto started = h.call("start_vpn", {{"vlessLink", kLink}, {"nodeId", 4}});
        ASSERT_FALSE(started.ok());
        std::string expected = c.expected;
        if (auto at = expected.find("{pkexec}"); at != std::string::npos)
            expected.replace(at, 8, h.pkexec_path().string());
        if (auto at = expected.find("{helper}"); at != std::string::npos)
            expected.replace(at, 8, (h.exe() / "corvanenet-device-helper").string());
        EXPECT_EQ(started.error(), expected);
        EXPECT_EQ(h.status(), kIdle);
        EXPECT_EQ(fs::exists(h.exe() / "helper.pid"), c.helper_ran);
        if (c.helper_ran) {
            EXPECT_TRUE(gone(h.helper_pid()));
        }
        EXPECT_TRUE(h.losses().empty());
        EXPECT_EQ(h.call("stop_vpn", Json::object()).value(), "Already stopped");
    }
}

TEST(DeviceHost, TheRequestNamesTheUserTheNodeAndTheChoices) {
    struct Case {
        bool kill_switch;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {true, "corvanenet-device 1;action start;user " + std::to_string(::getuid()) +
                        ";node 127.0.0.1;port 443;mode device;kill_switch on;lan off;link " + kLink + ";\n"},
             {false, "kill_switch off;lan off;"}}) {
        Host h(kPkexecPass, true, "ready", c.kill_switch);
        auto started = h.call("start_vpn", {{"vlessLink", kLink}, {"nodeId", "nl-1"}});
        ASSERT_TRUE(started.ok()) << started.error();
        EXPECT_EQ(started.value(), "VPN Started");
        EXPECT_NE(h.requests().find(c.expected), std::string::npos) << h.requests();
        auto status = h.status();
        EXPECT_EQ(status["running"], true);
        EXPECT_EQ(status["mode"], "device");
        EXPECT_EQ(status["nodeId"], "nl-1");
        EXPECT_EQ(status["blocked"], false);
        // A stop closes the helper's input; it takes everything down and ends.
        const pid_t helper = h.helper_pid();
        EXPECT_EQ(h.call("stop_vpn", Json::object()).value(), "VPN Stopped");
        EXPECT_TRUE(gone(helper));
        EXPECT_EQ(h.status(), kIdle);
    }
}

TEST(DeviceHost, ALostCoreWithTheKillSwitchStaysHeldAndBlockedUntilDisconnect) {
    Host h(kPkexecPass, true, "lose");
    ASSERT_TRUE(h.call("start_vpn", {{"vlessLink", kLink}}).ok());
    ASSERT_TRUE(cn::test::wait_until([&] { return !h.losses().empty(); }));
    auto loss = h.losses().front();
    EXPECT_EQ(loss["blocked"], true);
    EXPECT_EQ(loss["reason"], "Ядро завершилось само:\ncore: exit status 2");
    auto status = h.status();
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["blocked"], true);
    EXPECT_EQ(status["mode"], "device");
    const pid_t helper = h.helper_pid();
    EXPECT_EQ(::kill(helper, 0), 0) << "the helper (and its kill switch) must stay";
    EXPECT_EQ(h.call("stop_vpn", Json::object()).value(), "VPN Stopped");
    EXPECT_TRUE(gone(helper));
    EXPECT_EQ(h.status(), kIdle);
    EXPECT_EQ(h.losses().size(), 1u);
}

TEST(DeviceHost, ALostCoreWithoutTheKillSwitchIsDroppedAtOnce) {
    Host h(kPkexecPass, true, "lose-open", false);
    ASSERT_TRUE(h.call("start_vpn", {{"vlessLink", kLink}}).ok());
    ASSERT_TRUE(cn::test::wait_until([&] { return !h.losses().empty(); }));
    EXPECT_EQ(h.losses().front()["blocked"], false);
    EXPECT_TRUE(gone(h.helper_pid()));
    EXPECT_EQ(h.status(), kIdle);
}

TEST(DeviceHost, AKilledHelperIsReportedBlockedAndADisconnectAsksANewOneToClearUp) {
    Host h(kPkexecPass, true, "ready");
    ASSERT_TRUE(h.call("start_vpn", {{"vlessLink", kLink}}).ok());
    ::kill(h.helper_pid(), SIGKILL);
    ASSERT_TRUE(cn::test::wait_until([&] { return !h.losses().empty(); }));
    auto loss = h.losses().front();
    EXPECT_EQ(loss["blocked"], true);
    EXPECT_EQ(loss["reason"].get<std::string>().rfind("Помощник режима «Весь трафик» завершился", 0), 0u) << loss;
    EXPECT_EQ(h.status()["blocked"], true);
    EXPECT_EQ(h.call("stop_vpn", Json::object()).value(), "VPN Stopped");
    // The second request is the stop that removes what the killed one left.
    EXPECT_NE(h.requests().find("action start"), std::string::npos);
    EXPECT_NE(h.requests().find("corvanenet-device 1;action stop;"), std::string::npos) << h.requests();
    EXPECT_EQ(h.status(), kIdle);
}

TEST(DeviceHost, ASecondStartEndsTheFirstSessionFirst) {
    Host h(kPkexecPass, true, "ready");
    ASSERT_TRUE(h.call("start_vpn", {{"vlessLink", kLink}}).ok());
    const pid_t helper = h.helper_pid();
    // A second device start replaces the first session.
    ASSERT_TRUE(h.call("start_vpn", {{"vlessLink", kLink}}).ok());
    EXPECT_TRUE(gone(helper));
    EXPECT_NE(h.helper_pid(), helper);
}

}  // namespace
