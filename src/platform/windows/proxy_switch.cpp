// The per-user WinINet proxy setting, read and written with the registry
// tool `reg`.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/windows/child_launch.h"
#include "platform/windows/reg_output.h"
#include "platform/windows/wide_text.h"

namespace cn::platform {

namespace {

constexpr const char* kKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// In the order to restore them: whether a proxy is used first.
constexpr const char* kValues[] = {"ProxyEnable", "ProxyServer", "AutoConfigURL", "ProxyOverride"};
constexpr const char* kOurServer = "REG_SZ socks=127.0.0.1:10808";

// The switch lines go to standard output byte for byte: in the C runtime's
// text mode every "\n" would become "\r\n".
const int kBinaryStdout = _setmode(_fileno(stdout), _O_BINARY);

cn::Result<std::string> reg(std::vector<std::string> args) {
    static const std::string program = win::narrow(win::system_program(L"reg.exe").native());
    auto ran = run_tool({program, std::move(args)});
    if (!ran) return cn::Error{ran.error()};
    std::string output = ran.value().output;
    if (ran.value().exit_code != 0) {
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' '))
            output.pop_back();
        return cn::Error{"reg (exit status " + std::to_string(ran.value().exit_code) + ")" +
                         (output.empty() ? "" : ": " + output)};
    }
    return output;
}

std::optional<std::string> value_of(const ProxySettings& settings, const std::string& name) {
    for (const auto& value : settings)
        if (value.name == name) return value.value;
    return std::nullopt;
}

}  // namespace

cn::Result<ProxySettings> read_proxy_settings() {
    auto listed = reg({"query", kKey});
    if (!listed) return cn::Error{listed.error()};
    ProxySettings values;
    for (const char* name : kValues) values.push_back({name, win::reg_value(listed.value(), name)});
    return values;
}

cn::Result<std::monostate> write_proxy_settings(const ProxySettings& changes) {
    for (const auto& change : changes) {
        cn::Result<std::string> done = std::string();
        if (change.value) {
            // "<type> <data>"
            auto space = change.value->find(' ');
            std::string type = change.value->substr(0, space);
            std::string data = space == std::string::npos ? std::string() : change.value->substr(space + 1);
            done = reg({"add", kKey, "/v", change.name, "/t", type, "/d", data, "/f"});
        } else {
            done = reg({"delete", kKey, "/v", change.name, "/f"});
        }
        if (!done) return cn::Error{done.error()};
    }
    return std::monostate{};
}

ProxySettings proxy_on_settings(bool lan_bypass) {
    // WinINet's bypass list takes wildcards, not prefixes.
    std::string bypass = "REG_SZ localhost;127.*;[::1]";
    if (lan_bypass)
        bypass += ";<local>;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;172.24.*;"
                  "172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;169.254.*;[fc*;[fd*;"
                  "[fe8*;[fe9*;[fea*;[feb*";
    // The server first, the user's exceptions replaced, the automatic
    // configuration script removed, then on.
    return {{"ProxyServer", kOurServer},
            {"ProxyOverride", bypass},
            {"AutoConfigURL", std::nullopt},
            {"ProxyEnable", "REG_DWORD 1"}};
}

const ProxySettings& proxy_off_settings() {
    static const ProxySettings off{{"ProxyEnable", "REG_DWORD 0"}};
    return off;
}

bool proxy_points_at_us(const ProxySettings& live) {
    return value_of(live, "ProxyEnable") == "REG_DWORD 1" && value_of(live, "ProxyServer") == kOurServer;
}

const std::string& proxy_on_line() {
    static const std::string line = "🪟 Windows: Системный прокси ВКЛЮЧЕН\n";
    (void)kBinaryStdout;
    return line;
}

const std::string& proxy_off_line() {
    static const std::string line = "🪟 Windows: Системный прокси ВЫКЛЮЧЕН\n";
    (void)kBinaryStdout;
    return line;
}

}  // namespace cn::platform
