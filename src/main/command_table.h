#pragma once
// The program's own commands: start_vpn, stop_vpn, vpn_status, ping_server,
// tunnel_check; and the core-lost event they lead to.
#include <functional>

#include "main/dispatcher.h"
#include "main/host_events.h"
#include "tunnel/control/tunnel.h"

namespace cn::host {

// Each call runs as a detached task on the runtime's workers; the reply comes
// from that worker thread. A held core that exits by itself is reported
// through `events` as kCoreLostEvent.
// `lan_bypass` is asked at each start: the user's setting as it is then.
// `mode` is asked at each start too: the system proxy (none given) or the
// full-device tunnel with its kill switch.
struct ModeChoice {
    tunnel::TunnelMode mode = tunnel::TunnelMode::proxy;
    bool kill_switch = true;
};
void add_command_table(Dispatcher& dispatcher, tunnel::Runtime& runtime, tunnel::VpnState& state,
                       tunnel::TunnelEnv env, HostEvents& events,
                       std::function<bool()> lan_bypass = [] { return true; },
                       std::function<ModeChoice()> mode = {});

// The payload of kCoreLostEvent.
Json core_lost_payload(const tunnel::CoreLoss& loss);

}  // namespace cn::host
