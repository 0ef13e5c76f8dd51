#pragma once
// The program's own commands: start_vpn, stop_vpn, ping_server.
#include "main/dispatcher.h"
#include "tunnel/control/tunnel.h"

namespace cn::host {

// Each call runs as a detached task on the runtime's workers; the reply comes
// from that worker thread.
void add_command_table(Dispatcher& dispatcher, tunnel::Runtime& runtime, tunnel::VpnState& state,
                       tunnel::TunnelEnv env);

}  // namespace cn::host
