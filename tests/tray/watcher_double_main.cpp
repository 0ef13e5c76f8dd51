// The watcher double as a program, for the real window's test: it prints
// "REGISTERED <bus name>" for each item that registers, and runs until
// killed (the panel going away).
#include <cstdio>
#include <cstdlib>

#include "watcher_double.h"

int main() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) {
        std::fprintf(stderr, "watcher double: no DBUS_SESSION_BUS_ADDRESS\n");
        return 2;
    }
    cn::test::WatcherDouble watcher(address);
    std::size_t reported = 0;
    bool said_owned = false;
    for (;;) {
        g_main_context_iteration(nullptr, TRUE);
        if (watcher.owns_name() && !said_owned) {
            said_owned = true;
            std::printf("OWNED\n");
            std::fflush(stdout);
        }
        while (reported < watcher.registered().size())
            std::printf("REGISTERED %s\n", watcher.registered()[reported++].c_str());
        std::fflush(stdout);
    }
}
