#include "postgres_url.h"

#include <algorithm>

#include "common/percent_decode.h"

namespace cn::service {

namespace {
void add(std::vector<std::string>& secrets, std::string_view raw) {
    if (raw.empty()) return;
    secrets.emplace_back(raw);
    std::string decoded = cn::percent_decode(raw);
    if (decoded != raw && !decoded.empty()) secrets.push_back(decoded);
}
}  // namespace

bool is_postgres_url(std::string_view db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::vector<std::string> postgres_url_secrets(std::string_view url) {
    std::vector<std::string> secrets;
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return secrets;
    std::string_view rest = url.substr(scheme_end + 3);
    // As libpq does: user information runs to the first '@' before any '/'.
    auto stop = rest.find_first_of("@/");
    if (stop != std::string_view::npos && rest[stop] == '@') {
        std::string_view user_info = rest.substr(0, stop);
        if (auto colon = user_info.find(':'); colon != std::string_view::npos) add(secrets, user_info.substr(colon + 1));
    }
    if (auto query = url.find('?'); query != std::string_view::npos) {
        std::string_view params = url.substr(query + 1);
        while (!params.empty()) {
            auto amp = params.find('&');
            std::string_view param = params.substr(0, amp);
            auto eq = param.find('=');
            if (eq != std::string_view::npos && cn::percent_decode(param.substr(0, eq)) == "password")
                add(secrets, param.substr(eq + 1));
            if (amp == std::string_view::npos) break;
            params.remove_prefix(amp + 1);
        }
    }
    return secrets;
}

bool postgres_url_has_password(std::string_view url) { return !postgres_url_secrets(url).empty(); }

std::string without_secrets(std::string text, const std::vector<std::string>& secrets) {
    // Longest first, so a secret inside another is not left half shown.
    std::vector<std::string> sorted = secrets;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const std::string& secret : sorted) {
        if (secret.empty()) continue;
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

}  // namespace cn::service
