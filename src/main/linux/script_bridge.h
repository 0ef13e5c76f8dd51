#pragma once
// The command bridge on WebKitGTK: a script message handler with replies,
// registered in the channel's isolated script world only.
#include <webkit2/webkit2.h>

#include <string>

#include "main/dispatcher.h"

namespace cn::host::gtk {

struct BridgeTarget {
    const Dispatcher* dispatcher;
    std::string window_label;
};

// Registers the channel on `manager`; `target` must outlive it. Answers go
// back on the window's thread whichever thread produced them, and are
// dropped once the window is gone.
void install_script_bridge(WebKitUserContentManager* manager, BridgeTarget* target);

}  // namespace cn::host::gtk
