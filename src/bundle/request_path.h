#pragma once
// Turns the path of a request to the app origin into bundle keys to try.
#include <array>
#include <string>
#include <string_view>

namespace cn::bundle {

// Percent-decodes `path`; bytes that do not form UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view path);

// The four keys to look up, in order, for a request path: the name, the
// name + ".html", the name + "/index.html", and the start page.
std::array<std::string, 4> candidate_keys(std::string_view request_path);

}  // namespace cn::bundle
