#include "main/login_start.h"

#include <cstdio>

#include "platform/platform.h"

namespace cn::host {

void follow_start_at_login(settings::SettingsStore& store) {
    if (auto done = platform::set_start_at_login(store.current().start_at_login); !done)
        std::fprintf(stderr, "start at login: %s\n", done.error().c_str());
    store.add_effect([](const settings::Settings& before, const settings::Settings& after) -> Result<std::monostate> {
        if (before.start_at_login == after.start_at_login) return std::monostate{};
        return platform::set_start_at_login(after.start_at_login);
    });
}

bool hidden_start_requested(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && platform::kHiddenStartFlag == argv[i]) return true;
    return false;
}

}  // namespace cn::host
