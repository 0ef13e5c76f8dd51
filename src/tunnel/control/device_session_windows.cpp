// Windows has no full-device mode yet (its design is in the README): a
// start says so, and no device session is ever held.
#include "tunnel/control/device_session.h"

namespace cn::tunnel {

asio::awaitable<cn::Result<std::string>> start_device_vpn(TunnelEnv, VpnState&, std::string, NodeId, DeviceOptions) {
    co_return cn::Error{"Режим «Весь трафик» пока есть только в Linux"};
}

asio::awaitable<void> end_device_session(HeldCore&) { co_return; }

}  // namespace cn::tunnel
