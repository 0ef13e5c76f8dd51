// The window shell on Win32 + WebView2: one window, one web view showing the
// packed UI on the app origin, the command bridge and host events, and the
// message loop until the window is gone.
#include "main/window_shell.h"

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <optional>

#include "bundle/content_server.h"
#include "main/app_commands.h"
#include "main/bridge_wire.h"
#include "main/host_folders.h"
#include "main/windows/main_window.h"
#include "main/windows/runtime_missing.h"
#include "main/windows/tray_shell.h"
#include "main/open_url.h"
#include "main/windows/webview_host.h"
#include "main/windows/window_commands.h"
#include "platform/platform.h"

namespace cn::host {
namespace {

// Console control events (Ctrl+C, console closed, log-off, shut-down) come on
// a thread of their own: they close the window and wait until the
// window-destroyed path has run, since the process ends when they return.
HWND g_console_target = nullptr;
HANDLE g_destroyed_done = nullptr;
win::TrayShell* g_tray = nullptr;

BOOL WINAPI on_console_event(DWORD) {
    if (!g_console_target) return FALSE;
    if (g_tray) g_tray->quitting = true;  // the close below must not hide to the tray
    PostMessageW(g_console_target, WM_CLOSE, 0, 0);
    WaitForSingleObject(g_destroyed_done, 10'000);
    return TRUE;
}

}  // namespace

Result<std::monostate> run_window_shell(ShellBuilder& builder, const HostContext& context) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Error{"cannot initialise COM"};
    auto server = std::make_unique<bundle::ContentServer>(*context.ui);
    win::UiQueue queue;
    win::MainWindow window;
    std::optional<std::string> failure;

    g_destroyed_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    window.on_destroyed = [&builder] {
        if (builder.on_window_destroyed) builder.on_window_destroyed();
        SetEvent(g_destroyed_done);
    };
    static win::TrayShell tray;
    win::prepare_tray(tray, window, builder);
    if (auto created = window.create(context.window, queue); !created) return Error{created.error()};
    win::start_tray_icon(tray, window, builder);
    g_tray = &tray;

    auto user_data = webview_data_folder();
    if (auto made = platform::create_folders(user_data); !made) return Error{made.error()};

    win::WebViewHost webview({
        window.handle(),
        user_data.wstring(),
        &builder.dispatcher,
        server.get(),
        builder.page_scripts,
        start_address(context.window),
        open_url,
        &queue,
        [&builder](const std::string& version) { add_app_commands(builder.dispatcher, version); },
        [&failure, &window](HRESULT result, const std::string& detail) {
            if (win::is_runtime_missing(result)) {
                win::show_runtime_missing(window.handle());
                failure = win::runtime_missing_detail(result);
            } else {
                failure = detail;
            }
            PostQuitMessage(0);
        },
    });
    window.on_resized = [&webview](RECT client) { webview.resize(client); };
    window.on_moved = [&webview] { webview.moved(); };
    win::Win32WindowCalls window_calls(&window);
    add_window_commands(builder.dispatcher, window_calls, context.window.maximizable);

    auto loader = win::load_webview2_loader();
    if (!loader) return Error{loader.error()};
    HRESULT started = webview.start(loader.value());
    if (FAILED(started)) {
        // The loader finds no runtime before it calls back (the case under Wine).
        if (win::is_runtime_missing(started)) {
            win::show_runtime_missing(window.handle());
            return Error{win::runtime_missing_detail(started)};
        }
        return Error{"cannot create the WebView2 environment: " + win::hresult_text(started)};
    }

    if (builder.events) {
        builder.events->attach([&queue, &webview](const std::string& name, const Json& payload) {
            std::string text = event_message(name, payload);
            queue.post([&webview, text = std::move(text)] { webview.post_json(text); });
        });
    }
    g_console_target = window.handle();
    SetConsoleCtrlHandler(on_console_event, TRUE);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    if (builder.events) builder.events->detach();
    queue.close();
    webview.close();
    if (failure) return Error{*failure};
    return std::monostate{};
}

void present_running_instance() {
    HWND running = FindWindowW(win::kWindowClass, nullptr);
    if (!running) return;
    if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
    // Allowed: the user has just started this process, so it has the foreground.
    SetForegroundWindow(running);
}

}  // namespace cn::host
