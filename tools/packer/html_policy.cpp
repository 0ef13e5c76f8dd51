#include "html_policy.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace cn::packer {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string sha256_source(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) + "'";
}

// The value of attribute `name` in a start tag's attribute text, if present.
bool has_attribute(std::string_view attrs, std::string_view name, std::string* value) {
    std::string low = lower(attrs);
    for (std::size_t at = low.find(name); at != std::string::npos; at = low.find(name, at + 1)) {
        bool starts = at == 0 || std::isspace(static_cast<unsigned char>(low[at - 1]));
        std::size_t end = at + name.size();
        if (!starts || (end < low.size() && low[end] != '=' && !std::isspace(static_cast<unsigned char>(low[end])) &&
                        low[end] != '>' && low[end] != '/'))
            continue;
        if (value) {
            value->clear();
            std::size_t eq = low.find_first_not_of(" \t\n", end);
            if (eq != std::string::npos && low[eq] == '=') {
                std::size_t v = low.find_first_not_of(" \t\n", eq + 1);
                if (v != std::string::npos) {
                    char quote = low[v];
                    std::size_t stop = (quote == '"' || quote == '\'') ? low.find(quote, v + 1)
                                                                       : low.find_first_of(" \t\n>", v);
                    std::size_t from = (quote == '"' || quote == '\'') ? v + 1 : v;
                    *value = low.substr(from, stop == std::string::npos ? std::string::npos : stop - from);
                }
            }
        }
        return true;
    }
    return false;
}

bool runs_as_script(std::string_view attrs) {
    if (has_attribute(attrs, "src", nullptr)) return false;
    std::string type;
    if (!has_attribute(attrs, "type", &type)) return true;
    return type.empty() || type == "module" || type == "text/javascript" || type == "application/javascript";
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
    std::vector<std::string> hashes;
    std::string low = lower(html);
    for (std::size_t at = low.find("<script"); at != std::string::npos; at = low.find("<script", at + 1)) {
        std::size_t tag_end = low.find('>', at);
        if (tag_end == std::string::npos) break;
        std::size_t close = low.find("</script", tag_end);
        if (close == std::string::npos) break;
        std::string_view attrs = html.substr(at + 7, tag_end - at - 7);
        if (runs_as_script(attrs)) {
            auto hash = sha256_source(html.substr(tag_end + 1, close - tag_end - 1));
            if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) hashes.push_back(hash);
        }
        at = close;
    }
    return hashes;
}

Result<std::string> checked_origin(std::string_view origin) {
    auto sep = origin.find("://");
    bool ok = sep != std::string_view::npos && sep > 0 && sep + 3 < origin.size();
    for (std::size_t i = 0; ok && i < origin.size(); ++i) {
        auto c = static_cast<unsigned char>(origin[i]);
        bool scheme_part = i < sep;
        ok = std::isalnum(c) || c == '.' || c == '-' || (scheme_part && c == '+') || (!scheme_part && (c == ':' || c == '[' || c == ']' || (c == '/' && i < sep + 3)));
    }
    if (!ok) return Error{"not an origin (scheme://host[:port]): " + std::string(origin)};
    return std::string(origin);
}

std::string content_security_policy(const std::vector<std::string>& script_hashes, std::string_view api_origin,
                                    std::string_view image_origin) {
    std::string scripts = "'self'";
    for (const auto& hash : script_hashes) scripts += " " + hash;
    std::string images = "'self'";
    if (!image_origin.empty()) images += " " + std::string(image_origin);
    // 'self' too: the page fetches its own video to play it from a blob.
    return "default-src 'self'; script-src " + scripts + "; connect-src 'self' " + std::string(api_origin) +
           "; img-src " + images + " data: blob:; media-src 'self' blob:; frame-src 'none'; object-src 'none'; "
           "base-uri 'none'";
}

}  // namespace cn::packer
