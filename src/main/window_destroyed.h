#pragma once
// What happens once the main window is gone.
#include <chrono>

#include "tunnel/control/tunnel.h"

namespace cn::host {

// Writes the shutdown line, switches the system proxy off, then terminates a
// core still held in `state` so it cannot outlive the host. Waits at most
// `core_wait` for that: the event loop is ending and nothing else would stop
// a wait that hangs. False when the wait ran out: the caller switches off
// once more after the runtime has stopped.
bool on_window_destroyed(tunnel::Runtime& runtime, tunnel::VpnState& state,
                         std::chrono::milliseconds core_wait = std::chrono::seconds(3));

}  // namespace cn::host
