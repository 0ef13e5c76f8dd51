#pragma once
// The one Win32 window: fixed client size scaled by the monitor's DPI,
// centred, no maximize box, the icon from the resources. It reports its
// destruction once, whichever way the window or the session ends.
#include <windows.h>

#include <functional>

#include "common/result.h"
#include "main/host_context.h"
#include "main/windows/ui_queue.h"

namespace cn::host::win {

inline constexpr const wchar_t* kWindowClass = L"CorvaneNetMain";

class MainWindow {
public:
    // Runs at most once: after WM_DESTROY, at the end of the session, or
    // when a console control event asks the program to go.
    std::function<void()> on_destroyed;
    // The client area changed size or the window moved (the web view follows).
    std::function<void(RECT client)> on_resized;
    std::function<void()> on_moved;
    // Asked on a close request: true keeps the window, hidden (the tray).
    std::function<bool()> on_close_request;
    // Created without showing it (a hidden start to the tray).
    bool start_hidden = false;

    Result<std::monostate> create(const WindowConfig& config, UiQueue& queue);
    HWND handle() const { return hwnd_; }
    const WindowConfig& config() const { return *config_; }
    // Runs the destroyed path if it has not run yet.
    void finish();

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void place(UINT dpi);

    HWND hwnd_ = nullptr;
    const WindowConfig* config_ = nullptr;
    UiQueue* queue_ = nullptr;
    bool finished_ = false;
};

// The window's styles: caption, system menu and minimize box; no sizing
// frame and no maximize box unless the configuration asks for them.
DWORD window_style(const WindowConfig& config);

}  // namespace cn::host::win
