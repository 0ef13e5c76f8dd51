#pragma once
// The static application context: window configuration, the packed UI, the
// window icon pictures and the window grant, all compiled in.
#include <string>
#include <string_view>
#include <vector>

#include "bundle/table.h"
#include "policy/app_origin.h"
#include "policy/window_grant.h"
#include "common/result.h"

namespace cn::host {

struct WindowConfig {
    std::string_view label = policy::kMainWindowLabel;
    std::string_view title;
    int inner_width = 350;
    int inner_height = 650;
    bool centred = true;
    bool resizable = false;
    bool maximizable = false;
    bool decorated = true;
    std::string_view start_path = "/";  // the start file "index.html" opens as the origin's root
};

// The address the window opens first: the configured start path on the app
// origin.
std::string start_address(const WindowConfig& config);

struct HostContext {
    WindowConfig window;
    const bundle::Table* ui = nullptr;
    std::vector<std::string> icon_pngs;  // the icon at several sizes, smallest first
    const policy::Grant* grant = nullptr;
};

// Checks the packed UI has a start page and inflates the icon pictures.
Result<HostContext> build_host_context(const bundle::Table& ui, const bundle::Table& icons);

}  // namespace cn::host
