#include "policy/open_url_scope.h"

#include <algorithm>
#include <array>

namespace cn::policy {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point: "*" any run, "?" one byte.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p, ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool open_url_in_scope(std::string_view url) {
    static constexpr std::array<std::string_view, 4> kScope{"mailto:*", "tel:*", "http://*", "https://*"};
    // A mail address only: a query could attach files or fill in the body.
    if (url.starts_with("mailto:") && url.find('?') != std::string_view::npos) return false;
    return std::any_of(kScope.begin(), kScope.end(), [&](std::string_view p) { return glob_match(p, url); });
}

}  // namespace cn::policy
