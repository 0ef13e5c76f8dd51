#include "navigation_decision.h"

#include <cstdio>

#include "policy/app_origin.h"
#include "policy/open_url_scope.h"

namespace cn::host {

Navigation decide_navigation(std::string_view uri, bool new_window, bool user_link_click) {
    // An empty frame takes its parent's origin and loads nothing.
    bool ours = policy::is_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc";
    if (ours && !new_window) return Navigation::allow;
    if (user_link_click && policy::open_url_in_scope(uri)) return Navigation::open_outside;
    return Navigation::refuse;
}

bool let_navigation_through(const std::string& uri, bool new_window, bool user_link_click, const UrlLauncher& open) {
    switch (decide_navigation(uri, new_window, user_link_click)) {
        case Navigation::allow:
            return true;
        case Navigation::open_outside:
            if (open) {
                auto opened = open(uri, std::nullopt);
                if (!opened) std::fprintf(stderr, "cannot open %s: %s\n", uri.c_str(), opened.error().c_str());
            }
            return false;
        case Navigation::refuse:
            return false;
    }
    return false;
}

}  // namespace cn::host
