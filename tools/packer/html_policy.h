#pragma once
// The content security policy the host sends with the packed UI's HTML
// answers. The UI's pages carry one inline script (the runtime
// configuration), allowed by its hash, computed here at pack time.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace cn::packer {

// "'sha256-…'" for every inline script that runs (no src, and a JavaScript
// or module type): data blocks such as type="application/json" never run.
std::vector<std::string> inline_script_hashes(std::string_view html);

// Refuses anything but "scheme://host[:port]", which could otherwise add
// sources or directives to the policy.
Result<std::string> checked_origin(std::string_view origin);

// default-src 'self'; script-src 'self' + hashes; connect-src 'self' + the
// API;
// img-src 'self' + the image origin, data:, blob:; media-src 'self' blob:;
// frame-src, object-src and base-uri 'none'.
std::string content_security_policy(const std::vector<std::string>& script_hashes, std::string_view api_origin,
                                    std::string_view image_origin);

}  // namespace cn::packer
