#pragma once
// Lets WebKitWebDriver drive the main window. Only test builds
// (CN_AUTOMATION) switch this on; in other builds both calls do nothing.
#include <webkit2/webkit2.h>

namespace cn::host::gtk {

// Whether the main web view is built as controlled by automation.
gboolean automation_enabled();

// Allows automation on `context` and hands `view` to the driver's session.
void enable_automation(WebKitWebContext* context, WebKitWebView* view);

}  // namespace cn::host::gtk
