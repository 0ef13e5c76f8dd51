#include "url/percent_encoding.h"

#include "common/utf8.h"

namespace cn::url {

bool in_encode_set(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::form_urlencoded:
            if (c == '!' || (c >= '\'' && c <= ')') || c == '~') return true;
            [[fallthrough]];
        case EncodeSet::component:
            if ((c >= '$' && c <= '&') || c == '+' || c == ',') return true;
            [[fallthrough]];
        case EncodeSet::userinfo:
            if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
                c == '|')
                return true;
            [[fallthrough]];
        case EncodeSet::path:
            if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
            [[fallthrough]];
        case EncodeSet::query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::special_query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    }
    return false;
}

namespace {
void append_percent_byte(unsigned char byte, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}
}  // namespace

void percent_encode(char32_t c, EncodeSet set, std::string& out) {
    if (!in_encode_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    std::string bytes;
    utf8::append(c, bytes);
    for (unsigned char b : bytes) append_percent_byte(b, out);
}

void percent_encode(std::u32string_view text, EncodeSet set, std::string& out) {
    for (char32_t c : text) percent_encode(c, set, out);
}

}  // namespace cn::url
