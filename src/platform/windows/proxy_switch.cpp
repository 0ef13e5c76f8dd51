// The per-user WinINet proxy setting, switched with the registry tool `reg`.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/platform.h"

namespace cn::platform {

namespace {

constexpr const char* kKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

ToolRun reg_add(std::string value, std::string type, std::string data) {
    return {"reg", {"add", kKey, "/v", std::move(value), "/t", std::move(type), "/d", std::move(data), "/f"}};
}

// The switch lines go to standard output byte for byte: in the C runtime's
// text mode every "\n" would become "\r\n".
const int kBinaryStdout = _setmode(_fileno(stdout), _O_BINARY);

}  // namespace

const ProxySwitch& proxy_on_switch() {
    static const ProxySwitch on{
        {reg_add("ProxyEnable", "REG_DWORD", "1"), reg_add("ProxyServer", "REG_SZ", "socks=127.0.0.1:10808")},
        "🪟 Windows: Системный прокси ВКЛЮЧЕН\n"};
    (void)kBinaryStdout;
    return on;
}

const ProxySwitch& proxy_off_switch() {
    static const ProxySwitch off{{reg_add("ProxyEnable", "REG_DWORD", "0")},
                                 "🪟 Windows: Системный прокси ВЫКЛЮЧЕН\n"};
    (void)kBinaryStdout;
    return off;
}

}  // namespace cn::platform
