#include "policy/app_origin.h"

namespace cn::policy {

bool is_app_origin(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    auto rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace cn::policy
