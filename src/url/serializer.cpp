// The URL serializer and the URL API's getters.
#include "url/host.h"
#include "url/url.h"

namespace cn::url {

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::href() const {
    std::string output = scheme_ + ":";
    if (host_) {
        output += "//";
        if (includes_credentials()) {
            output += username_;
            if (!password_.empty()) output += ":" + password_;
            output += "@";
        }
        output += serialize_host(*host_);
        if (port_) output += ":" + std::to_string(*port_);
    }
    // Without this "/." a path starting with an empty segment would read as
    // an authority when parsed again.
    if (!host_ && !opaque_path_ && path_.size() > 1 && path_[0].empty()) output += "/.";
    output += pathname();
    if (query_) output += "?" + *query_;
    if (fragment_) output += "#" + *fragment_;
    return output;
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
    if (!host_) return {};
    if (!port_) return serialize_host(*host_);
    return serialize_host(*host_) + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_ ? serialize_host(*host_) : std::string(); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const {
    if (opaque_path_) return *opaque_path_;
    std::string output;
    for (const auto& segment : path_) {
        output += "/";
        output += segment;
    }
    return output;
}

std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string(); }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string(); }

}  // namespace cn::url
