#pragma once
#include <string_view>

namespace cn::bundle {

// MIME type for a bundle key, by its extension. Module scripts run only with
// a JavaScript MIME type, so ".js" must map to one.
std::string_view content_type_for(std::string_view key);

}  // namespace cn::bundle
