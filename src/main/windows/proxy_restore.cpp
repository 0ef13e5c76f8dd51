// Run by the uninstaller before it removes the program: puts the user's own
// proxy settings back if the proxy still points at our core, with the same
// start-up recovery the program runs. Takes no arguments. While the program
// itself runs it holds the instance lock and restores the settings on its own
// way out, so nothing is touched under its running tunnel.
#include <optional>

#include "platform/platform.h"
#include "tunnel/control/tunnel.h"

int main() {
    auto claimed = cn::platform::claim_instance_lock(cn::platform::data_folder());
    if (claimed.ok() && !claimed.value()) return 0;
    cn::tunnel::recover_system_proxy();
    return 0;
}
