#pragma once
// The tray icon on Windows: Shell_NotifyIcon with the shared menu. It keeps
// a hidden top-level window of its own, because "TaskbarCreated" (Explorer
// restarted, every icon gone) is broadcast to top-level windows only; the
// icon is added again then.
#include <windows.h>

#include <functional>
#include <string>

#include "common/result.h"
#include "main/tray_menu.h"

namespace cn::host::win {

inline constexpr const wchar_t* kTrayWindowClass = L"CorvaneNetTray";
// The icon's messages to its window.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 7;

class TrayIcon {
public:
    TrayIcon() = default;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    // Removes the icon and its window.
    ~TrayIcon();

    // Makes the window and adds the icon; a taskbar that is not there yet
    // is no error (the icon comes with "TaskbarCreated"). On the window's
    // thread; `on_action` and `on_shown` run there too.
    Result<std::monostate> create(HICON icon, const std::wstring& tip, std::function<void(TrayAction)> on_action,
                                  std::function<void(bool)> on_shown = {});
    // Whether the taskbar holds the icon now.
    bool shown() const { return shown_; }
    HWND window() const { return hwnd_; }
    UINT taskbar_created_message() const { return taskbar_created_; }

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void add();
    void show_menu(POINT at);
    void set_shown(bool now);

    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    std::wstring tip_;
    UINT taskbar_created_ = 0;
    bool shown_ = false;
    std::function<void(TrayAction)> on_action_;
    std::function<void(bool)> on_shown_;
};

}  // namespace cn::host::win
