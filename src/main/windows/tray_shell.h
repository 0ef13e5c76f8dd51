#pragma once
// The window's side of the tray on Windows: the icon and its menu, closing
// to the tray, the hidden start, and the page's tray_status command.
#include <atomic>
#include <memory>

#include "main/window_shell.h"
#include "main/windows/main_window.h"
#include "main/windows/tray.h"

namespace cn::host::win {

struct TrayShell {
    TrayIcon icon;
    std::atomic<bool> shown{false};
    // Set when the program is asked to end (a console event): no hiding then.
    std::atomic<bool> quitting{false};
};

// Before window.create(): hooks the close request and decides the hidden
// start. After it: start_tray_icon() puts the icon up.
void prepare_tray(TrayShell& tray, MainWindow& window, ShellBuilder& builder);
void start_tray_icon(TrayShell& tray, MainWindow& window, ShellBuilder& builder);

}  // namespace cn::host::win
