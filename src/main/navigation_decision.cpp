#include "navigation_decision.h"

#include "bundle/window_grant.h"

namespace cn::host {

Navigation decide_navigation(std::string_view uri, bool new_window, bool user_link_click) {
    // An empty frame takes its parent's origin and loads nothing.
    bool ours = bundle::is_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc";
    if (ours && !new_window) return Navigation::allow;
    if (user_link_click && bundle::open_url_in_scope(uri)) return Navigation::open_outside;
    return Navigation::refuse;
}

}  // namespace cn::host
