// The per-user proxy on Windows, through WinINet's per-connection options:
// written in process (no tool, no console window), then announced, so
// running programs pick the change up.
#include <windows.h>
#include <wininet.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/windows/internet_settings.h"
#include "platform/windows/wide_text.h"

namespace cn::platform {

namespace {

struct Option {
    const char* name;
    DWORD option;
};
// In the order to restore them. "Flags" holds the PROXY_TYPE_* bits: proxy,
// automatic configuration script, automatic detection (WPAD).
constexpr Option kOptions[] = {
    {"Flags", INTERNET_PER_CONN_FLAGS},
    {"ProxyServer", INTERNET_PER_CONN_PROXY_SERVER},
    {"ProxyOverride", INTERNET_PER_CONN_PROXY_BYPASS},
    {"AutoConfigURL", INTERNET_PER_CONN_AUTOCONFIG_URL},
};

// One server for every protocol, spoken to as an HTTP proxy: programs then
// hand host names to the core to resolve inside the tunnel, where a
// "socks=" entry makes WinINet and Chromium resolve them here first.
constexpr const char* kOurServer = "127.0.0.1:10808";
// What earlier versions wrote; still ours when found after a crash.
constexpr const char* kOurOldServer = "socks=127.0.0.1:10808";

// The switch lines go to standard output byte for byte: in the C runtime's
// text mode every "\n" would become "\r\n".
const int kBinaryStdout = _setmode(_fileno(stdout), _O_BINARY);

cn::Error wininet_error(const char* what) {
    return cn::Error{std::string("WinINet ") + what + ": " + os_error_text(static_cast<int>(GetLastError()))};
}

std::optional<std::string> value_of(const ProxySettings& settings, const std::string& name) {
    for (const auto& value : settings)
        if (value.name == name) return value.value;
    return std::nullopt;
}

std::optional<unsigned long> flags_of(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    unsigned long flags = std::strtoul(text->c_str(), &end, 10);
    if (*end != '\0') return std::nullopt;
    return flags;
}

// The plain registry copies, as WinINet on Windows writes them itself; Wine's
// leaves ProxyOverride and AutoConfigURL out, and reads them from there.
cn::Result<std::monostate> mirror(const ProxyValue& change) {
    if (change.name == "Flags")
        return win::set_internet_setting("ProxyEnable", (*flags_of(change.value) & PROXY_TYPE_PROXY) ? 1ul : 0ul);
    return win::set_internet_setting(change.name, change.value);
}

}  // namespace

cn::Result<ProxySettings> read_proxy_settings() {
    if (auto key = win::ensure_internet_settings_key(); !key) return cn::Error{key.error()};
    INTERNET_PER_CONN_OPTIONW options[std::size(kOptions)] = {};
    for (std::size_t i = 0; i < std::size(kOptions); ++i) options[i].dwOption = kOptions[i].option;
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.dwOptionCount = static_cast<DWORD>(std::size(options));
    list.pOptions = options;
    DWORD size = sizeof list;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size))
        return wininet_error("proxy query");
    ProxySettings values;
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        if (kOptions[i].option == INTERNET_PER_CONN_FLAGS) {
            values.push_back({kOptions[i].name, std::to_string(options[i].Value.dwValue)});
            continue;
        }
        std::optional<std::string> text;
        if (options[i].Value.pszValue) {
            text = win::narrow(options[i].Value.pszValue);
            GlobalFree(options[i].Value.pszValue);
        }
        values.push_back({kOptions[i].name, text});
    }
    // Wine's WinINet does not report the script's address: its registry copy.
    for (auto& value : values)
        if (value.name == "AutoConfigURL" && !value.value)
            if (auto copy = win::internet_setting("AutoConfigURL"); copy && copy->rfind("REG_SZ ", 0) == 0)
                value.value = copy->substr(7);
    return values;
}

cn::Result<std::monostate> write_proxy_settings(const ProxySettings& changes) {
    if (changes.empty()) return std::monostate{};
    if (auto key = win::ensure_internet_settings_key(); !key) return cn::Error{key.error()};
    std::vector<INTERNET_PER_CONN_OPTIONW> options;
    std::vector<std::wstring> texts;  // kept alive for the call
    texts.reserve(changes.size());
    for (const auto& change : changes) {
        const Option* known = nullptr;
        for (const auto& option : kOptions)
            if (change.name == option.name) known = &option;
        if (!known) return cn::Error{"unknown proxy setting " + change.name};
        INTERNET_PER_CONN_OPTIONW option{};
        option.dwOption = known->option;
        if (known->option == INTERNET_PER_CONN_FLAGS) {
            auto flags = flags_of(change.value);
            if (!flags) return cn::Error{"proxy flags not a number: " + change.value.value_or("(none)")};
            option.Value.dwValue = static_cast<DWORD>(*flags);
        } else if (change.value) {
            texts.push_back(win::widen(*change.value));
            option.Value.pszValue = texts.back().data();
        }
        options.push_back(option);
    }
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.dwOptionCount = static_cast<DWORD>(options.size());
    list.pOptions = options.data();
    if (!InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list))
        return wininet_error("proxy change");
    for (const auto& change : changes)
        if (auto copied = mirror(change); !copied) return copied;
    if (!InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0))
        return wininet_error("settings-changed notice");
    // Wine's WinINet has no refresh (it reads the settings afresh anyway).
    (void)InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
    return std::monostate{};
}

ProxySettings proxy_on_settings(bool lan_bypass) {
    // WinINet's bypass list takes wildcards, not prefixes.
    std::string bypass = "localhost;127.*;[::1]";
    if (lan_bypass)
        bypass += ";<local>;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;172.24.*;"
                  "172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;169.254.*;[fc*;[fd*;"
                  "[fe8*;[fe9*;[fea*;[feb*";
    // The server first, the user's exceptions replaced, the configuration
    // script dropped, then a proxy alone on: automatic detection off too.
    return {{"ProxyServer", kOurServer},
            {"ProxyOverride", bypass},
            {"AutoConfigURL", std::nullopt},
            {"Flags", std::to_string(PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY)}};
}

const ProxySettings& proxy_off_settings() {
    static const ProxySettings off{{"Flags", std::to_string(PROXY_TYPE_DIRECT)}};
    return off;
}

bool proxy_points_at_us(const ProxySettings& live) {
    auto flags = flags_of(value_of(live, "Flags"));
    auto server = value_of(live, "ProxyServer");
    return flags && (*flags & PROXY_TYPE_PROXY) && (server == kOurServer || server == kOurOldServer);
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
