#include "tunnel/control/core_log_scrub.h"

#include <algorithm>

#include "common/percent_decode.h"

namespace cn::tunnel {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_hex(char c) { return hex_digit_value(static_cast<unsigned char>(c)) >= 0; }

bool link_ends_at(char c) {
    return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '[' || c == ']' ||
           c == '(' || c == ')' || c == '{' || c == '}' || c == ',' || c == '`';
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[at + i]) != prefix[i]) return false;
    return true;
}

// 8-4-4-4-12 hex digits at `at`.
bool uuid_at(std::string_view text, std::size_t at) {
    static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
    std::size_t i = at;
    for (std::size_t g = 0; g < 5; ++g) {
        for (std::size_t n = 0; n < kGroups[g]; ++n, ++i)
            if (i >= text.size() || !is_hex(text[i])) return false;
        if (g < 4) {
            if (i >= text.size() || text[i] != '-') return false;
            ++i;
        }
    }
    return true;
}

// The longest run of `text` from `at` that appears in `secret`.
std::size_t longest_piece(std::string_view text, std::size_t at, std::string_view secret) {
    std::size_t best = 0;
    for (std::size_t from = 0; from < secret.size(); ++from) {
        std::size_t n = 0;
        while (at + n < text.size() && from + n < secret.size() && lower(text[at + n]) == lower(secret[from + n])) ++n;
        best = std::max(best, n);
    }
    return best;
}

}  // namespace

std::vector<std::string> secrets_of_link(std::string_view vless_link) {
    std::string_view rest = vless_link;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    auto at = rest.find('@');
    if (at == std::string_view::npos || at == 0) return {};
    std::string id(rest.substr(0, at));
    std::string decoded;
    percent_decode_into(id, decoded);
    std::vector<std::string> secrets{id};
    if (decoded != id) secrets.push_back(decoded);
    return secrets;
}

std::string scrub_core_line(std::string_view line, const std::vector<std::string>& secrets) {
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        if (starts_with_nocase(line, i, "vless://")) {
            std::size_t end = i + 8;
            while (end < line.size() && !link_ends_at(line[end])) ++end;
            out.append(kHiddenLink);
            i = end;
            continue;
        }
        if (uuid_at(line, i)) {
            out.append(kHiddenId);
            i += 36;
            continue;
        }
        std::size_t piece = 0;
        for (const auto& secret : secrets) piece = std::max(piece, longest_piece(line, i, secret));
        if (piece >= kShortestSecretPiece) {
            out.append(kHiddenId);
            i += piece;
            continue;
        }
        out.push_back(line[i]);
        ++i;
    }
    return out;
}

}  // namespace cn::tunnel
