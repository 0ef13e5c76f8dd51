#include "main/shell_grant.h"

#include "policy/app_origin.h"

namespace cn::host {

const policy::Grant& main_window_grant() {
    // Read-only window queries, the two strip gestures, the version query
    // family and the open-URL command. Nothing that changes a window
    // otherwise, and nothing that starts or stops processes.
    static const policy::Grant grant{policy::kMainWindowLabel, true,
                                     {
                                         "app.version",
                                         "app.name",
                                         "app.identifier",
                                         "app.shell_version",
                                         "window.title",
                                         "window.inner_size",
                                         "window.outer_size",
                                         "window.inner_position",
                                         "window.outer_position",
                                         "window.scale_factor",
                                         "window.cursor_position",
                                         "window.theme",
                                         "window.is_always_on_top",
                                         "window.is_closable",
                                         "window.is_decorated",
                                         "window.is_enabled",
                                         "window.is_focused",
                                         "window.is_fullscreen",
                                         "window.is_maximizable",
                                         "window.is_maximized",
                                         "window.is_minimizable",
                                         "window.is_minimized",
                                         "window.is_resizable",
                                         "window.is_visible",
                                         "window.get_all_windows",
                                         "window.toggle_maximize",
                                         "window.start_dragging",
                                         "opener.open_url",
                                     }};
    return grant;
}

}  // namespace cn::host
