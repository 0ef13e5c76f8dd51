#include "request_path.h"

#include "common/percent_decode.h"
#include "common/utf8.h"

namespace cn::bundle {

std::string percent_decode_lossy(std::string_view path) { return utf8::sanitize(percent_decode(path)); }

std::array<std::string, 4> candidate_keys(std::string_view request_path) {
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string decoded = percent_decode_lossy(request_path);
    std::string name = decoded.empty() ? std::string("index.html")
                                       : decoded.substr(decoded.front() == '/' ? 1 : 0);
    return {"/" + name, "/" + name + ".html", "/" + name + "/index.html", "/index.html"};
}

}  // namespace cn::bundle
