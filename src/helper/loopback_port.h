#pragma once
// A TCP port free on both loopback addresses, for the core's redirect
// listeners.
#include <vector>

#include "common/result.h"
#include "tunnel/device/device_plan.h"

namespace cn::helper {

// Free on 127.0.0.1 and, where the machine has it, on ::1 at the time of the
// call; the core binds it a moment later.
cn::Result<cn::tunnel::device::Redirect> free_loopback_port();

// Binds the redirect's port on its addresses (no listening: a redirected
// connection is refused), so that once the core is gone no other program
// takes the port and with it the connections meant for the tunnel. The fds.
std::vector<int> hold_loopback_port(const cn::tunnel::device::Redirect& redirect);

}  // namespace cn::helper
