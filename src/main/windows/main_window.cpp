#include "main/windows/main_window.h"

#include <string>

#include "platform/platform.h"
#include "platform/windows/wide_text.h"

namespace cn::host::win {
namespace {

constexpr UINT kBaseDpi = 96;

}  // namespace

DWORD window_style(const WindowConfig& config) {
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    if (config.resizable) style |= WS_THICKFRAME;
    if (config.maximizable) style |= WS_MAXIMIZEBOX;
    return style;
}

Result<std::monostate> MainWindow::create(const WindowConfig& config, UiQueue& queue) {
    config_ = &config;
    queue_ = &queue;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    // Icon 1 of the executable's resources, at the sizes the shell asks for.
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                               LR_DEFAULTCOLOR));
    if (!RegisterClassExW(&wc)) return Error{"cannot register the window class: " + platform::os_error_text(GetLastError())};

    std::wstring title = platform::win::widen(config.title);
    // Created hidden at a default place: its monitor's DPI decides the size.
    hwnd_ = CreateWindowExW(0, kWindowClass, title.c_str(), window_style(config), CW_USEDEFAULT, CW_USEDEFAULT,
                            config.inner_width, config.inner_height, nullptr, nullptr, instance, this);
    if (!hwnd_) return Error{"cannot create the window: " + platform::os_error_text(GetLastError())};
    // Also on the window itself, where the taskbar and other programs ask.
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(wc.hIcon));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(wc.hIconSm));
    queue.attach(hwnd_);
    place(GetDpiForWindow(hwnd_));
    if (start_hidden) return std::monostate{};
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
    SetForegroundWindow(hwnd_);
    return std::monostate{};
}

void MainWindow::place(UINT dpi) {
    if (dpi == 0) dpi = kBaseDpi;
    RECT frame{0, 0, MulDiv(config_->inner_width, dpi, kBaseDpi), MulDiv(config_->inner_height, dpi, kBaseDpi)};
    AdjustWindowRectExForDpi(&frame, window_style(*config_), FALSE, 0, dpi);
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    RECT now{};
    GetWindowRect(hwnd_, &now);
    x = now.left;
    y = now.top;
    if (config_->centred) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
        const RECT& area = monitor.rcWork;
        x = area.left + ((area.right - area.left) - width) / 2;
        y = area.top + ((area.bottom - area.top) - height) / 2;
    }
    SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::finish() {
    if (finished_) return;
    finished_ = true;
    if (on_destroyed) on_destroyed();
}

LRESULT CALLBACK MainWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<MainWindow*>(create->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case kRunQueuedMessage:
        queue_->run_pending();
        return 0;
    case WM_SIZE:
        if (on_resized && wparam != SIZE_MINIMIZED) {
            RECT client{};
            GetClientRect(hwnd_, &client);
            on_resized(client);
        }
        return 0;
    case WM_MOVE:
        if (on_moved) on_moved();
        return 0;
    case WM_DPICHANGED: {
        // The window keeps its logical size on a monitor of another scale.
        const RECT& suggested = *reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_CLOSE:
        if (on_close_request && on_close_request()) {
            ShowWindow(hwnd_, SW_HIDE);
            return 0;
        }
        return DefWindowProcW(hwnd_, message, wparam, lparam);
    case WM_QUERYENDSESSION:
        // Nothing holds the session back.
        return TRUE;
    case WM_ENDSESSION:
        // The session ends without WM_DESTROY: the proxy goes off here.
        if (wparam) finish();
        return 0;
    case WM_DESTROY:
        queue_->close();
        finish();
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd_, message, wparam, lparam);
    }
}

}  // namespace cn::host::win
