#include "main/windows/tray_shell.h"

#include <string>

#include "common/app_identity.h"
#include "platform/windows/wide_text.h"

namespace cn::host::win {
namespace {

void show(HWND window) {
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
}

}  // namespace

void prepare_tray(TrayShell& tray, MainWindow& window, ShellBuilder& builder) {
    window.on_close_request = [&tray, &builder] {
        return !tray.quitting && tray.shown && builder.close_to_tray && builder.close_to_tray();
    };
    // Hidden only once the icon is known to be there (start_tray_icon).
    window.start_hidden = builder.start_hidden && builder.close_to_tray && builder.close_to_tray();
}

void start_tray_icon(TrayShell& tray, MainWindow& window, ShellBuilder& builder) {
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                               LR_DEFAULTCOLOR));
    HWND main = window.handle();
    auto acted = [&tray, &builder, main](TrayAction action) {
        switch (action) {
        case TrayAction::show:
            show(main);
            break;
        case TrayAction::connect:
            if (builder.events) builder.events->emit(kTrayConnectEvent, nullptr);
            break;
        case TrayAction::disconnect:
            if (builder.events) builder.events->emit(kTrayDisconnectEvent, nullptr);
            break;
        case TrayAction::quit:
            // The close path: WM_DESTROY runs the window-destroyed handler.
            tray.quitting = true;
            DestroyWindow(main);
            break;
        }
    };
    auto changed = [&tray, &builder, main](bool now) {
        tray.shown = now;
        if (builder.events) builder.events->emit(kTrayStatusEvent, Json{{"available", now}});
        // The icon was the way back to a hidden window.
        if (!now && !IsWindowVisible(main)) show(main);
    };
    auto made = tray.icon.create(icon, platform::win::widen(app::kProductName), acted, changed);
    tray.shown = made.ok() && tray.icon.shown();
    // A hidden start with no taskbar to hold the icon shows the window.
    if (window.start_hidden && !tray.shown) show(main);
    builder.dispatcher.add_own(kTrayStatusCommand, {}, [&tray](const Json&, Reply reply) {
        reply(Json{{"available", tray.shown.load()}});
    });
}

}  // namespace cn::host::win
