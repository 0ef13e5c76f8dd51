#pragma once
// Work handed to the window's thread from any thread. Tasks are always queued
// on GLib's default main context, never run inline on the caller (a worker
// would otherwise touch the view itself), and only while the window is open:
// once it is gone they are dropped unrun.
#include <functional>

namespace cn::host::gtk {

void post_to_ui(std::function<void()> task);

// The shell opens the gate before its loop and closes it, on its own thread,
// as the window is destroyed.
void set_ui_open(bool open);
bool ui_open();

}  // namespace cn::host::gtk
