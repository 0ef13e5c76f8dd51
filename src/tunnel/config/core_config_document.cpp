// The configuration document, written directly: its layout is fixed, so
// only the nine values vary. Members appear in bytewise order of their
// names; strings are escaped as compact JSON writers do it (nlohmann's
// rules, held against it in the tests): " and \ and the short escapes
// \b \t \n \f \r, other C0 controls as lowercase \u00xx, everything else
// ("/", DEL and non-ASCII included) as it is. All strings here are valid
// UTF-8 (URL parts are ASCII, query values had bad bytes replaced).
#include <algorithm>
#include <charconv>

#include "tunnel/config/share_link.h"
#include "common/socks_endpoint.h"

namespace cn::tunnel {

namespace {

bool needs_escape(unsigned char ch) { return ch < 0x20 || ch == '"' || ch == '\\'; }

void append_json_string(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    if (std::none_of(text.begin(), text.end(), [](char ch) { return needs_escape(static_cast<unsigned char>(ch)); })) {
        out.append(text);
        out.push_back('"');
        return;
    }
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (!needs_escape(ch)) continue;
        out.append(text.substr(plain_from, i - plain_from));
        plain_from = i + 1;
        out.push_back('\\');
        switch (ch) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\b': out.push_back('b'); break;
            case '\t': out.push_back('t'); break;
            case '\n': out.push_back('n'); break;
            case '\f': out.push_back('f'); break;
            case '\r': out.push_back('r'); break;
            default:
                out.append("u00");
                out.push_back(kHex[ch >> 4]);
                out.push_back(kHex[ch & 0x0F]);
        }
    }
    out.append(text.substr(plain_from));
    out.push_back('"');
}

void append_number(std::uint16_t value, std::string& out) {
    char digits[8];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

std::string write_core_config(const ShareLink& link) {
    std::string out;
    out.reserve(560 + link.id.size() + link.address.size() + link.sni.size() + link.pbk.size() +
                link.sid.size() + link.fp.size() + link.flow.size() + link.spx.size());
    out.append(R"({"inbounds":[{"listen":")");
    out.append(app::kSocksHost);
    out.append(R"(","port":)");
    out.append(app::kSocksPortText);
    out.append(R"(,"protocol":"socks",)"
               R"("settings":{"auth":"noauth","udp":true}}],"log":{"loglevel":"warning"},)"
               R"("outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":)");
    append_json_string(link.address, out);
    out.append(R"(,"port":)");
    append_number(link.port, out);
    out.append(R"(,"users":[{"encryption":"none","flow":)");
    append_json_string(link.flow, out);
    out.append(R"(,"id":)");
    append_json_string(link.id, out);
    out.append(R"(}]}]},"streamSettings":{"network":"tcp","realitySettings":{"fingerprint":)");
    append_json_string(link.fp, out);
    out.append(R"(,"publicKey":)");
    append_json_string(link.pbk, out);
    out.append(R"(,"serverName":)");
    append_json_string(link.sni, out);
    out.append(R"(,"shortId":)");
    append_json_string(link.sid, out);
    out.append(R"(,"show":false,"spiderX":)");
    append_json_string(link.spx, out);
    out.append(R"(},"security":"reality"}},{"protocol":"freedom","tag":"direct"}]})");
    return out;
}

}  // namespace cn::tunnel
