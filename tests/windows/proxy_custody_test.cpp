// The user's own WinINet proxy in custody (under Wine, the real WinINet and
// registry), read back with the registry API itself and through WinINet:
// what switching on leaves, and the program's own reader of the registry
// values. This program also runs the shared contract (earlier settings ×
// ways out, platform_contract/proxy_custody_contract.cpp) with the fixture
// at the end of this file.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>

#include <wininet.h>

#include "../platform_contract/proxy_custody_fixture.h"
#include "platform/windows/internet_settings.h"
#include "platform/windows/wide_text.h"
#include "tunnel/control/tunnel.h"
#include "windows_test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kOn = "🪟 Windows: Системный прокси ВКЛЮЧЕН\n";
const std::string kOff = "🪟 Windows: Системный прокси ВЫКЛЮЧЕН\n";
const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t* const kValues[] = {L"ProxyEnable", L"ProxyServer", L"AutoConfigURL", L"ProxyOverride"};

// What WinINet itself answers: "flags <kind>, server <s>, bypass <b>".
std::string wininet_view() {
    INTERNET_PER_CONN_OPTIONW options[3] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.dwOptionCount = 3;
    list.pOptions = options;
    DWORD size = sizeof list;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size))
        return "WinINet: query failed\n";
    auto text = [](wchar_t* value) {
        std::string narrow = value ? cn::platform::win::narrow(value) : "(none)";
        if (value) GlobalFree(value);
        return narrow;
    };
    // By meaning: Windows adds PROXY_TYPE_DIRECT to an enabled proxy, Wine not.
    DWORD bits = options[0].Value.dwValue;
    std::string flags = (bits & PROXY_TYPE_PROXY) ? "proxy" : "direct";
    if (bits & PROXY_TYPE_AUTO_PROXY_URL) flags += "+script";
    if (bits & PROXY_TYPE_AUTO_DETECT) flags += "+detect";
    std::string server = text(options[1].Value.pszValue);
    return "WinINet: flags " + flags + ", server " + server + ", bypass " + text(options[2].Value.pszValue) + "\n";
}

// Every saved value as "<name>: <type> <data>", or "<name>: (absent)", then
// what WinINet answers.
std::string snapshot() {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr);
    std::string all;
    for (const wchar_t* name : kValues) {
        DWORD type = 0;
        BYTE data[1024] = {};
        DWORD size = sizeof data;
        all += cn::platform::win::narrow(name) + ": ";
        if (RegQueryValueExW(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS) {
            all += "(absent)\n";
        } else if (type == REG_DWORD) {
            all += "dword " + std::to_string(*reinterpret_cast<DWORD*>(data)) + "\n";
        } else {
            all += "sz " + cn::platform::win::narrow(reinterpret_cast<wchar_t*>(data)) + "\n";
        }
    }
    RegCloseKey(key);
    return all + wininet_view();
}

void set_value(const wchar_t* name, const std::optional<std::wstring>& text, DWORD number = 0, bool dword = false) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (dword)
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    else if (text)
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                       static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t)));
    else
        RegDeleteValueW(key, name);
    RegCloseKey(key);
}

fs::path saved_file() { return cn::platform::data_folder() / "proxy-saved.json"; }

struct Earlier {
    const char* name;
    std::function<void()> arrange;
};
const Earlier kEarlier[] = {
    // A new profile: WinINet keeps the proxy switch as a number always.
    {"none",
     [] {
         for (const wchar_t* name : kValues) set_value(name, std::nullopt);
         set_value(L"ProxyEnable", std::nullopt, 0, true);
     }},
    {"company proxy with a PAC file",
     [] {
         set_value(L"ProxyEnable", std::nullopt, 1, true);
         set_value(L"ProxyServer", L"corp:3128");
         set_value(L"AutoConfigURL", L"http://wpad.corp.example/proxy.pac");
         set_value(L"ProxyOverride", L"<local>;*.corp.example");
     }},
};

std::string output_of(const std::function<void()>& step) {
    cn::test::StdoutCapture out;
    step();
    return out.text();
}

void expect_ours() {
    EXPECT_EQ(snapshot().substr(0, snapshot().find("ProxyOverride")),
              "ProxyEnable: dword 1\nProxyServer: sz 127.0.0.1:10808\nAutoConfigURL: (absent)\n");
}

}  // namespace

TEST(WindowsProxyCustody, WithNothingSavedOffLeavesAProxyOfTheUsersOwn) {
    std::error_code ec;
    fs::remove(saved_file(), ec);
    kEarlier[1].arrange();
    const std::string before = snapshot();
    EXPECT_EQ(output_of([] { cn::tunnel::disable_system_proxy(); }), kOff);
    EXPECT_EQ(output_of([] { cn::tunnel::recover_system_proxy(); }), "");
    EXPECT_EQ(snapshot(), before);
}

TEST(WindowsProxyCustody, PrivateFileIsReplacedWholeWithNothingLeftBeside) {
    cn::test::TempDir dir;
    auto path = dir.path() / "config.json";
    cn::test::write_file(path, "old, longer content");
    ASSERT_TRUE(cn::platform::write_private_file(path, "{\"id\":1}").ok());
    EXPECT_EQ(cn::test::read_file(path), "{\"id\":1}");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(cn::platform::write_private_file(dir.path() / "none" / "x", "y").ok());
}

TEST(WindowsProxyCustody, OnPointsEveryProtocolAtTheCoreAsAnHttpProxy) {
    const std::string local =
        "localhost;127.*;[::1];<local>;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;"
        "172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;169.254.*;"
        "[fc*;[fd*;[fe8*;[fe9*;[fea*;[feb*";
    struct Case {
        bool lan_bypass;
        std::string bypass;
    } cases[] = {{true, local}, {false, "localhost;127.*;[::1]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lan_bypass ? "local names direct" : "loopback alone direct");
        std::error_code ec;
        fs::remove(saved_file(), ec);
        kEarlier[1].arrange();
        const std::string before = snapshot();
        output_of([&] { ASSERT_TRUE(cn::tunnel::enable_system_proxy(c.lan_bypass).ok()); });
        // No "socks=": WinINet would speak SOCKS4 and resolve names itself.
        EXPECT_EQ(snapshot(), "ProxyEnable: dword 1\nProxyServer: sz 127.0.0.1:10808\nAutoConfigURL: (absent)\n"
                              "ProxyOverride: sz " + c.bypass + "\nWinINet: flags proxy, server 127.0.0.1:10808, bypass " +
                                  c.bypass + "\n");
        output_of([] { cn::tunnel::disable_system_proxy(); });
        EXPECT_EQ(snapshot(), before);
    }
}

TEST(WindowsInternetSettings, ValuesAreReadWithTheirType) {
    const std::wstring text = L"<local>;*.пример.рф";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> read;
    } cases[] = {
        {"CnTestDword", [] { set_value(L"CnTestDword", std::nullopt, 0xffffffff, true); }, "REG_DWORD 4294967295"},
        {"CnTestText", [&] { set_value(L"CnTestText", text); }, "REG_SZ <local>;*.пример.рф"},
        {"CnTestEmpty", [] { set_value(L"CnTestEmpty", L""); }, "REG_SZ "},
        {"CnTestMissing", [] { set_value(L"CnTestMissing", std::nullopt); }, std::nullopt},
        {"CnTest", [] { set_value(L"CnTestLonger", L"x"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(cn::platform::win::internet_setting(c.name), c.read) << c.name;
    }
    // Written back through the same module, read the same.
    ASSERT_TRUE(cn::platform::win::set_internet_setting("CnTestText", std::optional<std::string>("a b")).ok());
    EXPECT_EQ(cn::platform::win::internet_setting("CnTestText"), "REG_SZ a b");
    ASSERT_TRUE(cn::platform::win::set_internet_setting("CnTestText", std::optional<std::string>()).ok());
    EXPECT_EQ(cn::platform::win::internet_setting("CnTestText"), std::nullopt);
    for (const wchar_t* name : {L"CnTestDword", L"CnTestEmpty", L"CnTestLonger"}) set_value(name, std::nullopt);
}

// ---- the fixture of the shared contract --------------------------------------

namespace cn::test::custody {

const std::string kOnLine = kOn;
const std::string kOffLine = kOff;

void prepare_suite() {}

void reset() {
    std::error_code ec;
    fs::remove(saved_file(), ec);
}

std::size_t earlier_count() { return std::size(kEarlier); }
std::string earlier_name(std::size_t earlier) { return kEarlier[earlier].name; }
void arrange(std::size_t earlier) { kEarlier[earlier].arrange(); }
std::string snapshot() { return ::snapshot(); }
void expect_ours(const std::string& where) {
    SCOPED_TRACE(where);
    ::expect_ours();
}

namespace {

fs::path host() { return cn::test::own_folder() / "windows_proxy_switch_host.exe"; }

}  // namespace

std::int64_t start_host_on_and_wait() {
    std::wstring line = L"\"" + host().native() + L"\" on-and-wait";
    STARTUPINFOW info{};
    info.cb = sizeof info;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(host().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &info, &started))
        return 0;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    EXPECT_TRUE(cn::test::wait_until([] {
        return ::snapshot().rfind("ProxyEnable: dword 1\nProxyServer: sz 127.0.0.1:10808\n", 0) == 0;
    }));
    return started.dwProcessId;
}

void kill_host(std::int64_t pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 9);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}

Ran switch_host(const std::string& job) {
    cn::test::TempDir dir;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto open = [&](const char* name) {
        return CreateFileW((dir.path() / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                           nullptr);
    };
    HANDLE out = open("out"), err = open("err");
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdInput = nullptr;
    info.hStdOutput = out;
    info.hStdError = err;
    std::wstring line = L"\"" + host().native() + L"\" " + cn::platform::win::widen(job);
    PROCESS_INFORMATION started{};
    Ran ran;
    if (CreateProcessW(host().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &info, &started)) {
        WaitForSingleObject(started.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(started.hProcess, &code);
        ran.status = static_cast<int>(code);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    ran.out = cn::test::read_file(dir.path() / "out");
    ran.err = cn::test::read_file(dir.path() / "err");
    return ran;
}

}  // namespace cn::test::custody
