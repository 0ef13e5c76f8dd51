#include "host_context.h"

#include <algorithm>
#include <cstdlib>

#include "bundle/content_server.h"
#include "common/app_identity.h"
#include "main/shell_grant.h"

namespace cn::host {

std::string start_address(const WindowConfig& config) {
    return std::string(policy::kAppOrigin) + std::string(config.start_path);
}

Result<HostContext> build_host_context(const bundle::Table& ui, const bundle::Table& icons) {
    HostContext ctx;
    ctx.window.title = app::kProductName;
    if (!bundle::find_row(ui, "/")) return Error{"the packed UI has no start page"};
    ctx.ui = &ui;
    // Keys are "/icon-<size>.png"; sort by size, not by text.
    std::vector<std::pair<int, std::string>> sized;
    for (const auto& row : icons.rows) {
        auto png = bundle::inflate(icons.bodies[row.body]);
        if (!png) return Error{"icon " + std::string(row.path) + ": " + png.error()};
        int size = std::atoi(std::string(row.path.substr(row.path.find('-') + 1)).c_str());
        sized.emplace_back(size, std::move(png).value());
    }
    if (sized.empty()) return Error{"no icon pictures packed"};
    std::sort(sized.begin(), sized.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [size, png] : sized) ctx.icon_pngs.push_back(std::move(png));
    ctx.grant = &main_window_grant();
    return ctx;
}

}  // namespace cn::host
