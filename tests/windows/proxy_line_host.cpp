// Switches the proxy off once, as the window-destroyed handler does, so a
// test can read this program's standard output byte for byte.
#include "tunnel/control/tunnel.h"

int main() {
    cn::tunnel::disable_system_proxy();
    return 0;
}
