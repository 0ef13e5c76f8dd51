#pragma once
// What start-up hands to the platform's window shell, and the call that runs
// it. One implementation per platform (linux/ here).
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "main/dispatcher.h"
#include "main/host_context.h"
#include "main/host_events.h"

namespace cn::host {

struct ShellBuilder {
    Dispatcher dispatcher;
    // Page scripts injected at document start in the main frame of app content.
    std::vector<std::string> page_scripts;
    // Runs on the window thread once the main window has been destroyed.
    std::function<void()> on_window_destroyed;
    // Host→page events; the shell attaches to it while its loop runs.
    HostEvents* events = nullptr;
    // The tray: the window starts hidden (the start-at-login flag) when the
    // user keeps the program in the tray; close_to_tray is asked at each
    // close request. Unset: no hiding.
    bool start_hidden = false;
    std::function<bool()> close_to_tray;
};

// Creates the main window, serves the packed UI and the command bridge, and
// runs the event loop until the window is gone. Errors: the shell's detail.
Result<std::monostate> run_window_shell(ShellBuilder& builder, const HostContext& context);

// Brings the window of the instance that is already running to the front,
// where the platform lets one program do that for another.
void present_running_instance();

// Name of the page-side object and of the message channel behind it.
inline constexpr const char* kBridgeName = "cnHost";

}  // namespace cn::host
