#pragma once
// Which web origins may call the API from a browser. A pattern is an exact
// origin ("app://localhost") or an origin ending in ":*", which matches that
// scheme and host with any port or none ("http://127.0.0.1:*").
#include <string>
#include <string_view>
#include <vector>

namespace cn::service {

class CorsPolicy {
public:
    explicit CorsPolicy(std::vector<std::string> patterns);

    static std::vector<std::string> default_patterns();
    static bool valid_pattern(std::string_view pattern);

    bool allows(std::string_view origin) const;

private:
    std::vector<std::string> patterns_;
};

}  // namespace cn::service
