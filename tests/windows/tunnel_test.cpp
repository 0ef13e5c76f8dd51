// The tunnel commands on Windows (under Wine): the shared rows
// (platform_contract/tunnel_commands_contract.cpp) with the real registry
// tool and registry, and the rows only Windows has: config.json in the
// roaming folder, the switch line on a redirected output.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "../platform_contract/tunnel_commands.h"
#include "tunnel/config/core_config.h"
#include "windows_test_support.h"

namespace fs = std::filesystem;
using namespace cn::tunnel;
using cn::test::kLink;
using cn::test::reg_query;

namespace {

const std::string kOn = "🪟 Windows: Системный прокси ВКЛЮЧЕН\n";
const std::string kOff = "🪟 Windows: Системный прокси ВЫКЛЮЧЕН\n";

void reg_set(const std::string& value, const std::string& type, const std::string& data) {
    cn::platform::run_tool({"reg", {"add", cn::test::kInternetSettings, "/v", value, "/t", type, "/d", data, "/f"}});
}

class WindowsTunnel : public cn::test::TunnelCommandsBase {};

TEST_F(WindowsTunnel, SystemPlacesPutConfigInTheRoamingFolder) {
    const TunnelEnv system = TunnelEnv::from_system();
    const char* appdata = std::getenv("APPDATA");
    ASSERT_NE(appdata, nullptr);
    const fs::path config = fs::path(appdata) / "net.corvane.desktop" / "config.json";
    EXPECT_EQ(system.data_folder / "config.json", config);
    EXPECT_EQ(system.executable_folder, cn::test::own_folder());

    // The test program's folder holds the double as xray.exe.
    cn::test::CoreDoubleSetting recording(system.data_folder, "CN_CORE_DOUBLE_RECORD", cn::test::fixture::utf8(record()));
    cn::test::StdoutCapture out;
    auto started = cn::test::run_task(runtime_.executor(), start_vpn(system, state_, kLink));
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(cn::test::read_file(config), build_core_config(kLink).value());
    EXPECT_NE(take_record().find("arg=" + cn::platform::win::narrow(config.native()) + "\n"), std::string::npos);
    EXPECT_EQ(stop(), "VPN Stopped");
    EXPECT_EQ(out.text(), kOn + kOff);
    EXPECT_EQ(cn::test::read_file(config), build_core_config(kLink).value()) << "kept after the stop";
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

// Something else on 127.0.0.1:10808 that completes handshakes and never
// says a word. Exclusive: on Windows a plain bind would let the core share
// the port.
struct SilentHolder {
    SOCKET fd = INVALID_SOCKET;
    bool bound = false;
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
    ~SilentHolder() {
        closesocket(fd);
        WSACleanup();
    }
};

std::string view(const std::string& enable, const std::string& server) {
    return "ProxyEnable " + enable + ", ProxyServer " + server;
}

}  // namespace

// ---- the Windows facts of the shared rows -----------------------------------

namespace cn::test::commands {

const std::string kOnLine = kOn;
const std::string kOffLine = kOff;
// 256 KiB: four times the side process's pipe; Wine's pipes are slow.
const char* const kChatterBytes = "262144";

void prepare() {}

void arrange_users_own() {
    reg_set("ProxyEnable", "REG_DWORD", "0");
    reg_set("ProxyServer", "REG_SZ", "previous:1");
}

std::string proxy_view() { return view(reg_query("ProxyEnable"), reg_query("ProxyServer")); }

std::string ours_view() { return view("1", "127.0.0.1:10808"); }

std::vector<LeftBehind> ours_left_behind() {
    // This version's server, or the SOCKS one earlier versions wrote; with
    // nothing saved, the server is left.
    std::vector<LeftBehind> left;
    for (const char* ours : {"127.0.0.1:10808", "socks=127.0.0.1:10808"})
        left.push_back({ours,
                        [ours] {
                            reg_set("ProxyEnable", "REG_DWORD", "1");
                            reg_set("ProxyServer", "REG_SZ", ours);
                        },
                        view("0", ours)});
    return left;
}

std::shared_ptr<void> hold_core_port_silently() {
    auto holder = std::make_shared<SilentHolder>();
    return holder->bound ? holder : nullptr;
}

}  // namespace cn::test::commands
