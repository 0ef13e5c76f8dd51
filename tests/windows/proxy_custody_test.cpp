// The user's own WinINet proxy survives every way out (under Wine, the real
// `reg` tool and registry): earlier settings × ways out, read back with the
// registry API itself. Also the parser of `reg query`'s output.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>

#include "platform/windows/reg_output.h"
#include "platform/windows/wide_text.h"
#include "tunnel/control/tunnel.h"
#include "windows_test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kOn = "🪟 Windows: Системный прокси ВКЛЮЧЕН\n";
const std::string kOff = "🪟 Windows: Системный прокси ВЫКЛЮЧЕН\n";
const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t* const kValues[] = {L"ProxyEnable", L"ProxyServer", L"AutoConfigURL", L"ProxyOverride"};

// Every saved value as "<name>: <type> <data>", or "<name>: (absent)".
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
    return all;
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
    {"none",
     [] {
         for (const wchar_t* name : kValues) set_value(name, std::nullopt);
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
              "ProxyEnable: dword 1\nProxyServer: sz socks=127.0.0.1:10808\nAutoConfigURL: (absent)\n");
}

}  // namespace

TEST(WindowsProxyCustody, EveryWayOutGivesBackTheEarlierSettingsExactly) {
    struct WayOut {
        const char* name;
        std::function<void()> run;
    };
    const WayOut ways[] = {
        {"stop",
         [] {
             std::string out = output_of([] { ASSERT_TRUE(cn::tunnel::enable_system_proxy().ok()); });
             expect_ours();
             out += output_of([] { cn::tunnel::disable_system_proxy(); });
             EXPECT_EQ(out, kOn + kOff);
         }},
        {"replace, then stop",
         [] {
             std::string out = output_of([] {
                 ASSERT_TRUE(cn::tunnel::enable_system_proxy().ok());
                 cn::tunnel::disable_system_proxy();
                 ASSERT_TRUE(cn::tunnel::enable_system_proxy().ok());
             });
             expect_ours();
             out += output_of([] { cn::tunnel::disable_system_proxy(); });
             EXPECT_EQ(out, kOn + kOff + kOn + kOff);
         }},
        {"window close",
         [] {
             std::string out = output_of([] {
                 ASSERT_TRUE(cn::tunnel::enable_system_proxy().ok());
                 cn::tunnel::disable_system_proxy();
                 cn::tunnel::disable_system_proxy_silently();
             });
             EXPECT_EQ(out, kOn + kOff);
         }},
        {"killed while on, then a restart recovers",
         [] {
             auto host = cn::test::own_folder() / "windows_proxy_switch_host.exe";
             std::wstring line = L"\"" + host.native() + L"\" on-and-wait";
             STARTUPINFOW info{};
             info.cb = sizeof info;
             PROCESS_INFORMATION started{};
             ASSERT_TRUE(CreateProcessW(host.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &info, &started));
             EXPECT_TRUE(cn::test::wait_until([] {
                 return snapshot().rfind("ProxyEnable: dword 1\nProxyServer: sz socks=", 0) == 0;
             }));
             TerminateProcess(started.hProcess, 9);
             WaitForSingleObject(started.hProcess, INFINITE);
             CloseHandle(started.hThread);
             CloseHandle(started.hProcess);
             EXPECT_TRUE(fs::exists(saved_file()));
             EXPECT_EQ(output_of([] { cn::tunnel::recover_system_proxy(); }), kOff);
             EXPECT_EQ(output_of([] { cn::tunnel::recover_system_proxy(); }), "");  // nothing left to do
         }},
    };
    for (const auto& earlier : kEarlier) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(earlier.name) + " × " + way.name);
            std::error_code ec;
            fs::remove(saved_file(), ec);
            earlier.arrange();
            const std::string before = snapshot();
            way.run();
            EXPECT_EQ(snapshot(), before);
            EXPECT_FALSE(fs::exists(saved_file()));
        }
    }
}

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

TEST(WindowsRegOutput, ValuesAreFoundByExactNameWithTheirType) {
    const std::string output =
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
        "    ProxyEnable    REG_DWORD    0x1\r\n"
        "    ProxyServer    REG_SZ    corp:3128\r\n"
        "    AutoConfigURL    REG_SZ    \r\n"
        "    ProxyOverride    REG_SZ    <local>;a b\r\n"
        "    ProxyServerExtra    REG_SZ    no\r\n"
        "    Big    REG_DWORD    0xffffffff\r\n"
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Sub\r\n";
    struct Case {
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"ProxyEnable", "REG_DWORD 1"},       {"ProxyServer", "REG_SZ corp:3128"},
        {"AutoConfigURL", "REG_SZ "},          {"ProxyOverride", "REG_SZ <local>;a b"},
        {"Big", "REG_DWORD 4294967295"},      {"Proxy", std::nullopt},
        {"Missing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cn::platform::win::reg_value(output, c.name), c.value) << c.name;
}
