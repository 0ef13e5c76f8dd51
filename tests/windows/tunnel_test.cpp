// start_vpn / stop_vpn on Windows (under Wine): the real registry tool and
// registry, config.json in the roaming folder, the core double as xray.exe
// beside this test program.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <future>
#include <memory>

#include "tunnel/config/core_config.h"
#include "tunnel/control/tunnel.h"
#include "../support/core_double_settings.h"
#include "windows_test_support.h"

namespace fs = std::filesystem;
using namespace cn::tunnel;
using cn::test::reg_query;
using cn::test::TempDir;

namespace {

const std::string kLink =
    "vless://3f1c9a52-8d2e-4b7a-9c61-5e0f2d4b8a17@203.0.113.10:443?security=reality&sni=example.com"
    "&pbk=Zx1mQ0x&sid=ab12&fp=chrome&flow=xtls-rprx-vision#Test";
const std::string kOn = "🪟 Windows: Системный прокси ВКЛЮЧЕН\n";
const std::string kOff = "🪟 Windows: Системный прокси ВЫКЛЮЧЕН\n";

void reg_set(const std::string& value, const std::string& type, const std::string& data) {
    cn::platform::run_tool({"reg", {"add", cn::test::kInternetSettings, "/v", value, "/t", type, "/d", data, "/f"}});
}

std::string core_record(const TunnelEnv& env) { return cn::test::read_file(env.data_folder / "core_double.record"); }

DWORD core_pid(const TunnelEnv& env) {
    std::string pid = cn::test::record_value(core_record(env), "pid");
    return pid.empty() ? 0 : static_cast<DWORD>(std::stoul(pid));
}

bool record_written(const TunnelEnv& env) {
    return cn::test::wait_until([&] { return fs::exists(env.data_folder / "core_double.record"); });
}

class WindowsTunnel : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = TunnelEnv::from_system();
        std::error_code ec;
        fs::remove(env_.data_folder / "core_double.record", ec);
        reg_set("ProxyEnable", "REG_DWORD", "0");
        reg_set("ProxyServer", "REG_SZ", "previous:1");
    }
    void TearDown() override {
        run(stop_vpn(state_));
    }
    template <class T>
    T run(asio::awaitable<T> task) {
        return cn::test::run_task(runtime_.executor(), std::move(task));
    }

    Runtime runtime_{2, 2};
    VpnState state_;
    TunnelEnv env_;
};

}  // namespace

TEST_F(WindowsTunnel, StartWritesConfigStartsCoreAndSwitchesProxyOn) {
    cn::test::StdoutCapture out;
    auto started = run(start_vpn(env_, state_, kLink));
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(started.value(), "VPN Started");
    EXPECT_EQ(out.text(), kOn);

    // config.json in the roaming folder, exactly the built document.
    const char* appdata = std::getenv("APPDATA");
    ASSERT_NE(appdata, nullptr);
    fs::path config = fs::path(appdata) / "net.corvane.desktop" / "config.json";
    EXPECT_EQ(env_.data_folder / "config.json", config);
    EXPECT_EQ(cn::test::read_file(config), build_core_config(kLink).value());

    EXPECT_EQ(reg_query("ProxyEnable"), "1");
    EXPECT_EQ(reg_query("ProxyServer"), "127.0.0.1:10808");

    ASSERT_TRUE(record_written(env_));
    std::string record = core_record(env_);
    EXPECT_NE(record.find("arg=run\narg=-c\narg=" + cn::platform::win::narrow(config.native()) + "\n"),
              std::string::npos) << record;
    EXPECT_NE(record.find("config=" + build_core_config(kLink).value()), std::string::npos);
    DWORD pid = core_pid(env_);
    EXPECT_TRUE(cn::test::process_running(pid));

    cn::test::StdoutCapture stop_out;
    EXPECT_EQ(run(stop_vpn(state_)).value(), "VPN Stopped");
    EXPECT_EQ(stop_out.text(), kOff);
    EXPECT_TRUE(cn::test::process_ends_within(pid, std::chrono::milliseconds(5000)));
    EXPECT_EQ(reg_query("ProxyEnable"), "0");
    EXPECT_EQ(reg_query("ProxyServer"), "previous:1") << "the user's own, back";
    EXPECT_EQ(cn::test::read_file(config), build_core_config(kLink).value()) << "kept after the stop";
}

TEST_F(WindowsTunnel, StopWithoutCoreStillSwitchesOff) {
    // Ours, left by a run that never switched off: this version's server, or
    // the SOCKS one earlier versions wrote.
    for (const char* ours : {"127.0.0.1:10808", "socks=127.0.0.1:10808"}) {
        SCOPED_TRACE(ours);
        reg_set("ProxyEnable", "REG_DWORD", "1");
        reg_set("ProxyServer", "REG_SZ", ours);
        cn::test::StdoutCapture out;
        EXPECT_EQ(run(stop_vpn(state_)).value(), "Already stopped");
        EXPECT_EQ(out.text(), kOff);
        EXPECT_EQ(reg_query("ProxyEnable"), "0");
        EXPECT_EQ(reg_query("ProxyServer"), ours);  // with nothing saved, left
    }
}

TEST_F(WindowsTunnel, SecondStartReplacesTheFirstCore) {
    ASSERT_TRUE(run(start_vpn(env_, state_, kLink)).ok());
    ASSERT_TRUE(record_written(env_));
    DWORD first = core_pid(env_);
    fs::remove(env_.data_folder / "core_double.record");

    cn::test::StdoutCapture out;
    ASSERT_TRUE(run(start_vpn(env_, state_, kLink)).ok());
    EXPECT_EQ(out.text(), kOff + kOn);
    EXPECT_TRUE(cn::test::process_ends_within(first, std::chrono::milliseconds(5000)));
    ASSERT_TRUE(record_written(env_));
    DWORD second = core_pid(env_);
    EXPECT_NE(second, first);
    EXPECT_TRUE(cn::test::process_running(second));
}

TEST_F(WindowsTunnel, InvalidLinkStopsTheRunningCore) {
    ASSERT_TRUE(run(start_vpn(env_, state_, kLink)).ok());
    ASSERT_TRUE(record_written(env_));
    DWORD pid = core_pid(env_);

    cn::test::StdoutCapture out;
    auto failed = run(start_vpn(env_, state_, "https://example.com"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), std::string(kNotVlessMessage));
    EXPECT_EQ(out.text(), kOff);
    EXPECT_TRUE(cn::test::process_ends_within(pid, std::chrono::milliseconds(5000)));
    EXPECT_EQ(reg_query("ProxyEnable"), "0");
    EXPECT_EQ(run(stop_vpn(state_)).value(), "Already stopped");
}

TEST_F(WindowsTunnel, MissingCoreFailsAfterWritingTheConfig) {
    TempDir empty;
    TunnelEnv env{env_.data_folder, empty.path()};
    fs::remove(env.data_folder / "config.json");
    cn::test::StdoutCapture out;
    auto failed = run(start_vpn(env, state_, kLink));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), cn::platform::win::narrow((empty.path() / "xray.exe").native()) + ": " +
                                  cn::platform::os_error_text(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(cn::test::read_file(env.data_folder / "config.json"), build_core_config(kLink).value());
    EXPECT_EQ(reg_query("ProxyEnable"), "0");
    EXPECT_EQ(reg_query("ProxyServer"), "previous:1");
}

TEST_F(WindowsTunnel, FileErrorsAreTheSystemMessageWithTheCode) {
    TempDir dir;
    cn::test::write_file(dir.path() / "blocked", "a file where the data folder should be");
    TunnelEnv env{dir.path() / "blocked", env_.executable_folder};
    auto failed = run(start_vpn(env, state_, kLink));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), cn::platform::os_error_text(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(reg_query("ProxyEnable"), "0");
}

TEST_F(WindowsTunnel, SwitchLineIsWrittenByteForByteToARedirectedOutput) {
    // In a fresh process whose standard output is a pipe, as when the host's
    // output is redirected: no "\r\n" for "\n".
    reg_set("ProxyEnable", "REG_DWORD", "1");
    reg_set("ProxyServer", "REG_SZ", "socks=127.0.0.1:10808");
    DWORD exit_code = 1;
    EXPECT_EQ(cn::test::run_for_output(cn::test::own_folder() / "windows_proxy_line_host.exe", L"", &exit_code), kOff);
    EXPECT_EQ(exit_code, 0u);
    EXPECT_EQ(reg_query("ProxyEnable"), "0");
}

namespace {

// Something else on 127.0.0.1:10808 that completes handshakes and never
// says a word.
struct SilentHolder {
    SOCKET fd = INVALID_SOCKET;
    SilentHolder() {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        BOOL exclusive = TRUE;
        setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(10808);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 16) == 0;
    }
    ~SilentHolder() { closesocket(fd); }
    bool bound = false;
};

}  // namespace

TEST_F(WindowsTunnel, StartOutcomes) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> modes;
        bool held_by_another;
        std::string result;
    } cases[] = {
        {"serves at once", {}, false, "VPN Started"},
        {"serves after 500 ms", {{"CN_CORE_DOUBLE_LISTEN_AFTER", "500"}}, false, "VPN Started"},
        {"exits at once with an error line",
         {{"CN_CORE_DOUBLE_EXIT", "23"}, {"CN_CORE_DOUBLE_SAY", "config refused"}},
         false,
         "Ядро завершилось при запуске (код 23):\nerr:config refused"},
        {"exits after 300 ms without serving",
         {{"CN_CORE_DOUBLE_EXIT", "5"}, {"CN_CORE_DOUBLE_EXIT_AFTER", "300"}, {"CN_CORE_DOUBLE_LISTEN", "none"}},
         false,
         "Ядро завершилось при запуске (код 5)"},
        {"never serves", {{"CN_CORE_DOUBLE_LISTEN", "none"}}, false, "Ядро не открыло порт 127.0.0.1:10808 за 10 с"},
        {"port held by another program", {}, true,
         "Ядро не запустилось: порт 127.0.0.1:10808 занят другой программой\n"
         "listen tcp 127.0.0.1:10808: bind: address already in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SilentHolder> holder;
        if (c.held_by_another) {
            holder.emplace();
            ASSERT_TRUE(holder->bound);
        }
        std::vector<std::unique_ptr<cn::test::CoreDoubleSetting>> modes;
        for (auto [key, value] : c.modes)
            modes.push_back(std::make_unique<cn::test::CoreDoubleSetting>(env_.data_folder, key, value));
        std::error_code ec;
        fs::remove(env_.data_folder / "core_double.record", ec);
        cn::Result<std::string> result = cn::Error{""};
        std::string out_text;
        {
            cn::test::StdoutCapture out;
            result = run(start_vpn(env_, state_, kLink));
            out_text = out.text();
        }
        modes.clear();
        EXPECT_EQ(result ? result.value() : result.error(), c.result);
        ASSERT_TRUE(record_written(env_));
        const DWORD pid = core_pid(env_);
        if (result) {
            EXPECT_EQ(out_text, kOn);
            EXPECT_EQ(reg_query("ProxyEnable"), "1");
            EXPECT_TRUE(cn::test::process_running(pid));
            EXPECT_EQ(run(stop_vpn(state_)).value(), "VPN Stopped");
            EXPECT_FALSE(cn::test::process_running(pid)) << "the stop waits for the core to end";
            reg_set("ProxyServer", "REG_SZ", "previous:1");
        } else {
            EXPECT_EQ(out_text, "");
            EXPECT_EQ(reg_query("ProxyEnable"), "0");
            EXPECT_EQ(reg_query("ProxyServer"), "previous:1");  // as it was
            EXPECT_FALSE(cn::test::process_running(pid)) << "core " << pid << " left behind";
        }
    }
}

TEST_F(WindowsTunnel, ACoreThatExitsByItselfIsDroppedAndReported) {
    std::promise<CoreLoss> lost;
    auto reported = lost.get_future();
    state_.on_core_lost = [&lost](const CoreLoss& loss) { lost.set_value(loss); };
    {
        cn::test::CoreDoubleSetting code(env_.data_folder, "CN_CORE_DOUBLE_EXIT", "9");
        cn::test::CoreDoubleSetting after(env_.data_folder, "CN_CORE_DOUBLE_EXIT_AFTER", "1500");
        cn::test::CoreDoubleSetting say(env_.data_folder, "CN_CORE_DOUBLE_SAY", "bye");
        ASSERT_TRUE(run(start_vpn(env_, state_, kLink)).ok());
    }
    ASSERT_EQ(reg_query("ProxyEnable"), "1");
    cn::test::StdoutCapture out;
    ASSERT_EQ(reported.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto loss = reported.get();
    EXPECT_EQ(out.text(), kOff);
    EXPECT_EQ(reg_query("ProxyEnable"), "0");
    EXPECT_EQ(loss.exit_code, 9);
    EXPECT_EQ(loss.lines, (std::vector<std::string>{"bye", "err:bye"}));
    EXPECT_EQ(loss.reason, "Ядро завершилось само (код 9):\nerr:bye");
    EXPECT_FALSE(run(vpn_status(state_)).running);
    EXPECT_EQ(run(stop_vpn(state_)).value(), "Already stopped");
}
