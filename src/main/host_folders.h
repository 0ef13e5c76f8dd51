#pragma once
// Where the window shells keep the web view's own data (local storage with
// the access token, caches), below the program's one data folder.
#include <filesystem>

#include "platform/platform.h"

namespace cn::host {

inline std::filesystem::path webview_data_folder() { return platform::data_folder() / "webview"; }

}  // namespace cn::host
