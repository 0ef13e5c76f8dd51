// The basic URL parser: one member function per state, in the Standard's
// order. The URL API's setters (state override) are not needed here, so the
// states carry only the plain-parse branches.
#include <cstddef>

#include "common/utf8.h"
#include "url/host.h"
#include "url/percent_encoding.h"
#include "url/unicode.h"
#include "url/url.h"

namespace cn::url {

namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char32_t third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_ascii_case(std::u32string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != static_cast<unsigned char>(lower[i])) return false;
    }
    return true;
}

bool is_single_dot_segment(std::u32string_view s) {
    return s == U"." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::u32string_view s) {
    return s == U".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

// Only ever called on buffers that hold ASCII.
std::string to_ascii(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) out.push_back(static_cast<char>(c));
    return out;
}

std::u32string prepare_input(std::string_view raw) {
    std::u32string decoded = utf8::decode_lossy(raw);
    std::size_t begin = 0, end = decoded.size();
    while (begin < end && is_c0_control_or_space(decoded[begin])) ++begin;
    while (end > begin && is_c0_control_or_space(decoded[end - 1])) --end;
    std::u32string input;
    input.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (!is_ascii_tab_or_newline(decoded[i])) input.push_back(decoded[i]);
    }
    return input;
}

}  // namespace

class UrlParser {
public:
    UrlParser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

    std::optional<Url> run() {
        for (;; ++pointer_) {
            if (!step()) return std::nullopt;
            if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
        }
        return std::move(url_);
    }

private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    // False is the Standard's "return failure".
    bool step() {
        switch (state_) {
            case State::scheme_start: return scheme_start_state();
            case State::scheme: return scheme_state();
            case State::no_scheme: return no_scheme_state();
            case State::special_relative_or_authority: return special_relative_or_authority_state();
            case State::path_or_authority: return path_or_authority_state();
            case State::relative: return relative_state();
            case State::relative_slash: return relative_slash_state();
            case State::special_authority_slashes: return special_authority_slashes_state();
            case State::special_authority_ignore_slashes: return special_authority_ignore_slashes_state();
            case State::authority: return authority_state();
            case State::host: return host_state();
            case State::port: return port_state();
            case State::file: return file_state();
            case State::file_slash: return file_slash_state();
            case State::file_host: return file_host_state();
            case State::path_start: return path_start_state();
            case State::path: return path_state();
            case State::opaque_path: return opaque_path_state();
            case State::query: return query_state();
            case State::fragment: return fragment_state();
        }
        return false;
    }

    char32_t c() const {
        return pointer_ >= 0 && pointer_ < static_cast<std::ptrdiff_t>(input_.size()) ? input_[pointer_] : kEof;
    }
    std::u32string_view rest_from_pointer() const {
        return std::u32string_view(input_).substr(static_cast<std::size_t>(pointer_));
    }
    bool remaining_starts_with(char32_t x) const {
        auto next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() && input_[next] == x;
    }
    bool special() const { return url_.is_special(); }
    // c is "/", or "\" in a special URL: both end a path segment there.
    bool is_slash() const { return c() == '/' || (special() && c() == '\\'); }
    // c ends the authority (and the host and port in it).
    bool is_end_of_authority() const { return c() == kEof || is_slash() || c() == '?' || c() == '#'; }

    void shorten_path() {
        auto& path = url_.path_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }

    bool scheme_start_state() {
        if (is_ascii_alpha(c())) {
            buffer_.push_back(ascii_lower(c()));
            state_ = State::scheme;
        } else {
            state_ = State::no_scheme;
            --pointer_;
        }
        return true;
    }

    bool scheme_state() {
        if (is_ascii_alphanumeric(c()) || c() == '+' || c() == '-' || c() == '.') {
            buffer_.push_back(ascii_lower(c()));
        } else if (c() == ':') {
            url_.scheme_ = to_ascii(buffer_);
            buffer_.clear();
            if (url_.scheme_ == "file") {
                state_ = State::file;
            } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
                state_ = State::special_relative_or_authority;
            } else if (special()) {
                state_ = State::special_authority_slashes;
            } else if (remaining_starts_with('/')) {
                state_ = State::path_or_authority;
                ++pointer_;
            } else {
                url_.opaque_path_.emplace();
                state_ = State::opaque_path;
            }
        } else {
            buffer_.clear();
            state_ = State::no_scheme;
            pointer_ = -1;  // start over from the first code point
        }
        return true;
    }

    bool no_scheme_state() {
        if (!base_ || (base_->has_opaque_path() && c() != '#')) return false;
        if (base_->has_opaque_path() && c() == '#') {
            url_.scheme_ = base_->scheme_;
            url_.opaque_path_ = base_->opaque_path_;
            url_.query_ = base_->query_;
            url_.fragment_.emplace();
            state_ = State::fragment;
        } else if (base_->scheme_ != "file") {
            state_ = State::relative;
            --pointer_;
        } else {
            state_ = State::file;
            --pointer_;
        }
        return true;
    }

    bool special_relative_or_authority_state() {
        if (c() == '/' && remaining_starts_with('/')) {
            state_ = State::special_authority_ignore_slashes;
            ++pointer_;
        } else {
            state_ = State::relative;
            --pointer_;
        }
        return true;
    }

    bool path_or_authority_state() {
        if (c() == '/') {
            state_ = State::authority;
        } else {
            state_ = State::path;
            --pointer_;
        }
        return true;
    }

    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    bool relative_state() {
        url_.scheme_ = base_->scheme_;
        if (c() == '/') {
            state_ = State::relative_slash;
        } else if (special() && c() == '\\') {
            state_ = State::relative_slash;
        } else {
            copy_authority_from_base();
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            if (c() == '?') {
                url_.query_.emplace();
                state_ = State::query;
            } else if (c() == '#') {
                url_.fragment_.emplace();
                state_ = State::fragment;
            } else if (c() != kEof) {
                url_.query_.reset();
                shorten_path();
                state_ = State::path;
                --pointer_;
            }
        }
        return true;
    }

    bool relative_slash_state() {
        if (special() && (c() == '/' || c() == '\\')) {
            state_ = State::special_authority_ignore_slashes;
        } else if (c() == '/') {
            state_ = State::authority;
        } else {
            copy_authority_from_base();
            state_ = State::path;
            --pointer_;
        }
        return true;
    }

    bool special_authority_slashes_state() {
        if (c() == '/' && remaining_starts_with('/')) {
            ++pointer_;
        } else {
            --pointer_;
        }
        state_ = State::special_authority_ignore_slashes;
        return true;
    }

    bool special_authority_ignore_slashes_state() {
        if (c() != '/' && c() != '\\') {
            state_ = State::authority;
            --pointer_;
        }
        return true;
    }

    bool authority_state() {
        if (c() == '@') {
            if (at_sign_seen_) buffer_.insert(0, U"%40");
            at_sign_seen_ = true;
            for (char32_t code_point : buffer_) {
                if (code_point == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                percent_encode(code_point, EncodeSet::userinfo,
                               password_token_seen_ ? url_.password_ : url_.username_);
            }
            buffer_.clear();
        } else if (is_end_of_authority()) {
            if (at_sign_seen_ && buffer_.empty()) return false;
            pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            buffer_.push_back(c());
        }
        return true;
    }

    bool host_state() {
        if (c() == ':' && !inside_brackets_) {
            if (buffer_.empty()) return false;
            auto host = parse_host(buffer_, !special());
            if (!host) return false;
            url_.host_ = std::move(host);
            buffer_.clear();
            state_ = State::port;
        } else if (is_end_of_authority()) {
            --pointer_;
            if (special() && buffer_.empty()) return false;
            auto host = parse_host(buffer_, !special());
            if (!host) return false;
            url_.host_ = std::move(host);
            buffer_.clear();
            state_ = State::path_start;
        } else {
            if (c() == '[') inside_brackets_ = true;
            if (c() == ']') inside_brackets_ = false;
            buffer_.push_back(c());
        }
        return true;
    }

    bool port_state() {
        if (is_ascii_digit(c())) {
            buffer_.push_back(c());
        } else if (is_end_of_authority()) {
            if (!buffer_.empty()) {
                std::uint32_t port = 0;
                for (char32_t digit : buffer_) {
                    port = port * 10 + (digit - '0');
                    if (port > 0xFFFF) return false;
                }
                if (default_port(url_.scheme_) == port) {
                    url_.port_.reset();
                } else {
                    url_.port_ = static_cast<std::uint16_t>(port);
                }
                buffer_.clear();
            }
            state_ = State::path_start;
            --pointer_;
        } else {
            return false;
        }
        return true;
    }

    bool file_state() {
        url_.scheme_ = "file";
        url_.host_ = Host{};
        if (c() == '/' || c() == '\\') {
            state_ = State::file_slash;
        } else if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            if (c() == '?') {
                url_.query_.emplace();
                state_ = State::query;
            } else if (c() == '#') {
                url_.fragment_.emplace();
                state_ = State::fragment;
            } else if (c() != kEof) {
                url_.query_.reset();
                if (!starts_with_windows_drive_letter(rest_from_pointer())) {
                    shorten_path();
                } else {
                    url_.path_.clear();
                }
                state_ = State::path;
                --pointer_;
            }
        } else {
            state_ = State::path;
            --pointer_;
        }
        return true;
    }

    bool file_slash_state() {
        if (c() == '/' || c() == '\\') {
            state_ = State::file_host;
        } else {
            if (base_ && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path_.empty() &&
                    is_normalized_windows_drive_letter(base_->path_[0])) {
                    url_.path_.push_back(base_->path_[0]);
                }
            }
            state_ = State::path;
            --pointer_;
        }
        return true;
    }

    bool file_host_state() {
        if (is_end_of_authority()) {
            --pointer_;
            if (is_windows_drive_letter(buffer_)) {
                // The buffer carries over into the path state as its first segment.
                state_ = State::path;
            } else if (buffer_.empty()) {
                url_.host_ = Host{};
                state_ = State::path_start;
            } else {
                auto host = parse_host(buffer_, !special());
                if (!host) return false;
                if (host->kind == Host::Kind::domain && host->name == "localhost") host = Host{};
                url_.host_ = std::move(host);
                buffer_.clear();
                state_ = State::path_start;
            }
        } else {
            buffer_.push_back(c());
        }
        return true;
    }

    bool path_start_state() {
        if (special()) {
            state_ = State::path;
            if (c() != '/' && c() != '\\') --pointer_;
        } else if (c() == '?') {
            url_.query_.emplace();
            state_ = State::query;
        } else if (c() == '#') {
            url_.fragment_.emplace();
            state_ = State::fragment;
        } else if (c() != kEof) {
            state_ = State::path;
            if (c() != '/') --pointer_;
        }
        return true;
    }

    bool path_state() {
        if (c() == kEof || is_slash() || c() == '?' || c() == '#') {
            if (is_double_dot_segment(buffer_)) {
                shorten_path();
                if (!is_slash()) url_.path_.emplace_back();
            } else if (is_single_dot_segment(buffer_) && !is_slash()) {
                url_.path_.emplace_back();
            } else if (!is_single_dot_segment(buffer_)) {
                if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
                    buffer_[1] = ':';
                }
                url_.path_.push_back(to_ascii(buffer_));
            }
            buffer_.clear();
            if (c() == '?') {
                url_.query_.emplace();
                state_ = State::query;
            }
            if (c() == '#') {
                url_.fragment_.emplace();
                state_ = State::fragment;
            }
        } else {
            std::string encoded;
            percent_encode(c(), EncodeSet::path, encoded);
            for (char ch : encoded) buffer_.push_back(static_cast<unsigned char>(ch));
        }
        return true;
    }

    bool opaque_path_state() {
        if (c() == '?') {
            url_.query_.emplace();
            state_ = State::query;
        } else if (c() == '#') {
            url_.fragment_.emplace();
            state_ = State::fragment;
        } else if (c() == ' ') {
            // A space right before the query or fragment would be lost to
            // trimming when the URL is parsed again.
            if (remaining_starts_with('?') || remaining_starts_with('#')) {
                *url_.opaque_path_ += "%20";
            } else {
                url_.opaque_path_->push_back(' ');
            }
        } else if (c() != kEof) {
            percent_encode(c(), EncodeSet::c0_control, *url_.opaque_path_);
        }
        return true;
    }

    bool query_state() {
        if (c() == '#' || c() == kEof) {
            percent_encode(buffer_, special() ? EncodeSet::special_query : EncodeSet::query, *url_.query_);
            buffer_.clear();
            if (c() == '#') {
                url_.fragment_.emplace();
                state_ = State::fragment;
            }
        } else {
            buffer_.push_back(c());
        }
        return true;
    }

    bool fragment_state() {
        if (c() != kEof) percent_encode(c(), EncodeSet::fragment, *url_.fragment_);
        return true;
    }

    std::u32string input_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    std::u32string buffer_;
    std::ptrdiff_t pointer_ = 0;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

std::optional<Url> parse(std::string_view input, const Url* base) {
    return UrlParser(prepare_input(input), base).run();
}

}  // namespace cn::url
