#pragma once
// Keeps the web view on the app origin (see main/navigation_decision.h).
#include <webkit2/webkit2.h>

namespace cn::host::gtk {

void enforce_navigation_policy(WebKitWebView* view);

}  // namespace cn::host::gtk
