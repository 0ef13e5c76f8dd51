#pragma once
// The window's side of the tray on GTK: the icon and its menu, closing to
// the tray, the hidden start, and the page's tray_status command.
#include <gtk/gtk.h>

#include <memory>

#include "main/host_context.h"
#include "main/window_shell.h"

namespace cn::host::gtk {

class TrayShell {
public:
    struct Impl;
    explicit TrayShell(std::unique_ptr<Impl> impl);
    ~TrayShell();
    // Whether the window is to stay hidden as the loop starts.
    bool hidden_at_start() const;

private:
    std::unique_ptr<Impl> impl_;
};

// Puts the icon up for `window` (it shows once a tray takes it) and adds the
// tray_status command. A close request hides the window instead while the
// user keeps the program in the tray and the icon is shown; without the
// icon, closing quits as always. The menu's quit destroys the window, the
// same path as a close.
std::unique_ptr<TrayShell> start_tray(GtkWindow* window, ShellBuilder& builder, const HostContext& context);

}  // namespace cn::host::gtk
