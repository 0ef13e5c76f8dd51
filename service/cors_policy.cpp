#include "cors_policy.h"

#include <algorithm>
#include <cctype>

namespace cn::service {

namespace {
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

bool matches(std::string_view pattern, std::string_view origin) {
    constexpr std::string_view any_port = ":*";
    if (pattern.size() < any_port.size() || pattern.substr(pattern.size() - any_port.size()) != any_port)
        return pattern == origin;
    std::string_view base = pattern.substr(0, pattern.size() - any_port.size());
    if (origin.substr(0, base.size()) != base) return false;
    std::string_view rest = origin.substr(base.size());
    if (rest.empty()) return true;
    std::string_view port = rest.substr(1);
    return rest.front() == ':' && !port.empty() && port.size() <= 5 && all_digits(port);
}
}  // namespace

CorsPolicy::CorsPolicy(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

std::vector<std::string> CorsPolicy::default_patterns() {
    // The client's own origins: the Linux shell's scheme and WebView2's.
    return {"app://localhost", "https://app.localhost"};
}

bool CorsPolicy::valid_pattern(std::string_view pattern) {
    // A wildcard origin would hand the API to every site the user visits.
    if (pattern.empty() || pattern == "*" || pattern == "null") return false;
    std::size_t scheme_end = pattern.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
    std::string_view host = pattern.substr(scheme_end + 3);
    if (host.empty() || host.front() == ':') return false;
    if (host.find_first_of("/?#") != std::string_view::npos) return false;
    // "*" only as the whole port.
    std::size_t star = pattern.find('*');
    return star == std::string_view::npos || (star == pattern.size() - 1 && pattern[star - 1] == ':');
}

bool CorsPolicy::allows(std::string_view origin) const {
    if (origin.empty()) return false;
    return std::any_of(patterns_.begin(), patterns_.end(), [&](const std::string& p) { return matches(p, origin); });
}

}  // namespace cn::service
