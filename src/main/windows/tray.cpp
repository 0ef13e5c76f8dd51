#include "main/windows/tray.h"

#include <shellapi.h>

#include "platform/platform.h"
#include "platform/windows/wide_text.h"

namespace cn::host::win {
namespace {

constexpr UINT kIconId = 1;

NOTIFYICONDATAW icon_data(HWND hwnd) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = hwnd;
    data.uID = kIconId;
    return data;
}

}  // namespace

TrayIcon::~TrayIcon() {
    if (!hwnd_) return;
    auto data = icon_data(hwnd_);
    Shell_NotifyIconW(NIM_DELETE, &data);
    DestroyWindow(hwnd_);
}

Result<std::monostate> TrayIcon::create(HICON icon, const std::wstring& tip, std::function<void(TrayAction)> on_action,
                                        std::function<void(bool)> on_shown) {
    icon_ = icon;
    tip_ = tip;
    on_action_ = std::move(on_action);
    on_shown_ = std::move(on_shown);
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.lpszClassName = kTrayWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return Error{"cannot register the tray window class: " + platform::os_error_text(static_cast<int>(GetLastError()))};
    // Top-level and never shown: a message-only window would miss the broadcast.
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                            this);
    if (!hwnd_) return Error{"cannot create the tray window: " + platform::os_error_text(static_cast<int>(GetLastError()))};
    add();
    return std::monostate{};
}

void TrayIcon::set_shown(bool now) {
    if (shown_ == now) return;
    shown_ = now;
    if (on_shown_) on_shown_(now);
}

void TrayIcon::add() {
    auto data = icon_data(hwnd_);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = icon_;
    lstrcpynW(data.szTip, tip_.c_str(), static_cast<int>(sizeof(data.szTip) / sizeof(wchar_t)));
    // After Explorer restarts an old entry may linger: replace it.
    Shell_NotifyIconW(NIM_DELETE, &data);
    const bool added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (added) {
        data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
    set_shown(added);
}

void TrayIcon::show_menu(POINT at) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (std::size_t i = 0; i < kTrayMenu.size(); ++i) {
        if (kTrayMenu[i].label.empty()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            const std::wstring label = platform::win::widen(kTrayMenu[i].label);
            AppendMenuW(menu, MF_STRING, i + 1, label.c_str());
        }
    }
    // Without the foreground the menu would not close on a click elsewhere.
    SetForegroundWindow(hwnd_);
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr));
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen >= 1 && chosen <= kTrayMenu.size() && on_action_) on_action_(kTrayMenu[chosen - 1].action);
}

LRESULT CALLBACK TrayIcon::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || !self->hwnd_) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT TrayIcon::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == taskbar_created_ && taskbar_created_ != 0) {
        add();
        return 0;
    }
    if (message == kTrayCallbackMessage) {
        // Version 4: the event in the low word, the anchor point in wparam.
        switch (LOWORD(lparam)) {
        case NIN_SELECT:
        case NIN_KEYSELECT:
        case WM_LBUTTONDBLCLK:
            if (on_action_) on_action_(TrayAction::show);
            break;
        case WM_CONTEXTMENU:
            show_menu(POINT{static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam))});
            break;
        default:
            break;
        }
        return 0;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace cn::host::win
