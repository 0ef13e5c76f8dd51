#include "email_address.h"

#include <algorithm>
#include <cctype>

namespace cn::service {

namespace {
bool is_local_char(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+/=?^_`{|}~-.").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_local(std::string_view s) {
    if (s.empty() || s.size() > 64 || s.front() == '.' || s.back() == '.') return false;
    if (s.find("..") != std::string_view::npos) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return is_local_char(static_cast<unsigned char>(c)); });
}

bool valid_label(std::string_view s) {
    if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    });
}

bool valid_domain(std::string_view s) {
    if (s.size() > 253) return false;
    std::size_t labels = 0;
    std::string_view last;
    while (true) {
        std::size_t dot = s.find('.');
        std::string_view label = s.substr(0, dot);
        if (!valid_label(label)) return false;
        ++labels;
        last = label;
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    // A top-level label is letters, or punycode.
    bool tld_ok = last.size() >= 2 && (last.rfind("xn--", 0) == 0 || std::all_of(last.begin(), last.end(), [](char c) {
                                           return std::isalpha(static_cast<unsigned char>(c));
                                       }));
    return labels >= 2 && tld_ok;
}
}  // namespace

std::optional<std::string> normalize_email(std::string_view raw) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!raw.empty() && is_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_space(raw.back())) raw.remove_suffix(1);
    if (raw.size() > 254) return std::nullopt;
    std::size_t at = raw.find('@');
    if (at == std::string_view::npos || raw.find('@', at + 1) != std::string_view::npos) return std::nullopt;
    std::string out(raw);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    std::string_view view(out);
    if (!valid_local(view.substr(0, at)) || !valid_domain(view.substr(at + 1))) return std::nullopt;
    return out;
}

}  // namespace cn::service
