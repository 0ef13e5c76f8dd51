// Run by the uninstaller before it removes the program: puts the user's own
// proxy settings back if the proxy still points at our core, with the same
// start-up recovery the program runs. Takes no arguments.
#include "tunnel/control/tunnel.h"

int main() {
    cn::tunnel::recover_system_proxy();
    return 0;
}
