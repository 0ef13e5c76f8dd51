#pragma once
// Where the window may go: only the app's own origin. A user's click on a
// link to somewhere else opens it outside, when the opener would; every
// other navigation away, in the page or in a frame, and every new window,
// is refused.
#include <string_view>

#include "main/open_url_command.h"

namespace cn::host {

enum class Navigation { allow, open_outside, refuse };

// `new_window`: the page asked for a window of its own; `user_link_click`:
// the user clicked a link (not a script acting by itself).
Navigation decide_navigation(std::string_view uri, bool new_window, bool user_link_click);

// What both shells do with a navigation the web view is about to make:
// decides it, hands an address that opens outside to `open` (a failure goes
// to standard error), and answers whether the web view may go there itself.
bool let_navigation_through(const std::string& uri, bool new_window, bool user_link_click, const UrlLauncher& open);

}  // namespace cn::host
