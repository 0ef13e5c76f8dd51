// Start at login and the tray icon against the real system (under Wine): the
// Run value is written, kept single and removed through the registry API
// without touching the user's other values; the icon is added, added again
// on "TaskbarCreated" after the taskbar lost it, and a click on it asks for
// the window.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "main/windows/tray.h"
#include "platform/platform.h"

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value `name`, or none when it is not there.
std::optional<std::wstring> run_value(const wchar_t* name) {
    wchar_t buffer[4096];
    DWORD size = sizeof(buffer);
    LSTATUS got = RegGetValueW(HKEY_CURRENT_USER, kRunKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size);
    if (got != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(buffer);
}

void set_run_value(const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::wstring self_path() {
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    return std::wstring(buffer, n);
}

TEST(StartAtLogin, TheRunValueComesAndGoesAndLeavesOthersAlone) {
    set_run_value(L"SomeoneElse", L"C:\\other.exe");
    const std::wstring expected = L"\"" + self_path() + L"\" --hidden";
    struct Step {
        bool on;
        std::optional<std::wstring> after;
    };
    // Twice each way: a repeat changes nothing and is no failure.
    for (const Step& step : {Step{true, expected}, Step{true, expected}, Step{false, std::nullopt},
                             Step{false, std::nullopt}, Step{true, expected}, Step{false, std::nullopt}}) {
        SCOPED_TRACE(step.on ? "on" : "off");
        auto done = cn::platform::set_start_at_login(step.on);
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_EQ(run_value(L"CorvaneNet"), step.after);
        EXPECT_EQ(run_value(L"SomeoneElse"), std::optional<std::wstring>(L"C:\\other.exe"));
    }
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    RegDeleteValueW(key, L"SomeoneElse");
    RegCloseKey(key);
}

// Whether the taskbar holds an icon of `window` with the tray's id.
bool taskbar_holds(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_TIP;
    lstrcpynW(data.szTip, L"CorvaneNet", 64);
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(TrayIcon, ComesBackOnTaskbarCreatedAndAClickAsksForTheWindow) {
    std::vector<cn::host::TrayAction> actions;
    std::vector<bool> shown;
    cn::host::win::TrayIcon tray;
    auto made = tray.create(LoadIconW(nullptr, MAKEINTRESOURCEW(32512)), L"CorvaneNet",
                            [&](cn::host::TrayAction a) { actions.push_back(a); },
                            [&](bool now) { shown.push_back(now); });
    ASSERT_TRUE(made.ok()) << made.error();
    ASSERT_TRUE(tray.shown()) << "the taskbar did not take the icon";
    ASSERT_TRUE(taskbar_holds(tray.window()));

    // Explorer restarts: its icons are gone, then it broadcasts TaskbarCreated.
    NOTIFYICONDATAW gone{};
    gone.cbSize = sizeof(gone);
    gone.hWnd = tray.window();
    gone.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
    ASSERT_FALSE(taskbar_holds(tray.window()));
    SendMessageW(tray.window(), tray.taskbar_created_message(), 0, 0);
    EXPECT_TRUE(taskbar_holds(tray.window())) << "not added again after TaskbarCreated";
    EXPECT_TRUE(tray.shown());

    // A click (version 4: the event in the low word) and a keyboard select.
    SendMessageW(tray.window(), cn::host::win::kTrayCallbackMessage, 0, MAKELPARAM(NIN_SELECT, 1));
    SendMessageW(tray.window(), cn::host::win::kTrayCallbackMessage, 0, MAKELPARAM(NIN_KEYSELECT, 1));
    SendMessageW(tray.window(), cn::host::win::kTrayCallbackMessage, 0, MAKELPARAM(WM_MOUSEMOVE, 1));
    EXPECT_EQ(actions, (std::vector<cn::host::TrayAction>{cn::host::TrayAction::show, cn::host::TrayAction::show}));
    EXPECT_EQ(shown, std::vector<bool>{true});
}

}  // namespace
