#pragma once
// The command bridge on WebKitGTK: a script message handler with replies.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "main/dispatcher.h"

namespace cn::host::gtk {

struct BridgeTarget {
    const Dispatcher* dispatcher;
    WebKitWebView* view;  // its current URI tells where a call comes from
    std::string window_label;
};

// Registers the channel on `manager`; `target` must outlive it. Answers come
// back on the window's thread whichever thread produced them.
void install_script_bridge(WebKitUserContentManager* manager, BridgeTarget* target);

}  // namespace cn::host::gtk
