#include "main/shell_grant.h"

#include "main/app_commands.h"
#include "main/open_url_command.h"
#include "main/window_command_table.h"
#include "policy/app_origin.h"

namespace cn::host {

const policy::Grant& main_window_grant() {
    // The version query family, the window table (read-only queries and the
    // two strip gestures) and the open-URL command. Nothing that changes a
    // window otherwise, and nothing that starts or stops processes.
    static const policy::Grant grant = [] {
        policy::Grant g{policy::kMainWindowLabel, true, {}};
        for (auto names : {app_command_names(), window_command_names()})
            g.commands.insert(g.commands.end(), names.begin(), names.end());
        g.commands.push_back(kOpenUrlCommand);
        return g;
    }();
    return grant;
}

}  // namespace cn::host
