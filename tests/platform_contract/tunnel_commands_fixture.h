#pragma once
// What the shared tunnel-command rows (tunnel_commands.h,
// tunnel_commands_contract.cpp) need from each platform's test program:
// its switch lines and its proxy settings as other programs see them (the
// system's fault texts come from platform_fixture.h). Defined at the end of
// tests/tunnel/commands_test.cpp and tests/windows/tunnel_test.cpp.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cn::test::commands {

// The switch lines as this platform writes them.
extern const std::string kOnLine;
extern const std::string kOffLine;

// How much the double writes on each stream for the drain row: far more
// than the platform's pipe holds, and little enough to be through well
// before the core's port deadline where pipes are slow.
extern const char* const kChatterBytes;

// Once a row, before anything else: a private settings store where the
// platform needs one.
void prepare();

// The user's own proxy settings, set the way their own tools would.
void arrange_users_own();
// The proxy settings as other programs read them, on one line.
std::string proxy_view();
// What proxy_view() says while ours is on.
std::string ours_view();

// Ours, left on by a run that never switched off, and how it reads once a
// stop with nothing saved has switched it off.
struct LeftBehind {
    const char* name;
    std::function<void()> arrange;
    std::string after_off;
};
std::vector<LeftBehind> ours_left_behind();

// A program of another maker on 127.0.0.1:10808 that accepts connections and
// never says a word, for as long as the returned object lives; null when
// the port could not be had.
std::shared_ptr<void> hold_core_port_silently();

}  // namespace cn::test::commands
