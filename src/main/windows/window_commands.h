#pragma once
// The shell's window commands on Win32: read-only queries, dragging from the
// page's drag strip, and the maximize toggle (a no-op for a window that is not
// maximizable).
#include "main/dispatcher.h"
#include "main/windows/main_window.h"

namespace cn::host::win {

// Handlers run on the window's thread (the bridge dispatches there).
void add_window_commands(Dispatcher& dispatcher, const MainWindow* window);

}  // namespace cn::host::win
