// The application/x-www-form-urlencoded parser.
#include "common/percent_decode.h"
#include "common/utf8.h"
#include "url/percent_encoding.h"
#include "url/unicode.h"
#include "url/url.h"

namespace cn::url {

namespace {
std::string decode_component(std::string_view bytes) {
    std::string plus_as_space(bytes);
    for (char& ch : plus_as_space) {
        if (ch == '+') ch = ' ';
    }
    return utf8::sanitize(percent_decode(plus_as_space));
}
}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> output;
    std::size_t start = 0;
    for (;;) {
        std::size_t amp = input.find('&', start);
        std::string_view sequence = input.substr(start, amp == std::string_view::npos ? amp : amp - start);
        if (!sequence.empty()) {
            std::size_t eq = sequence.find('=');
            std::string_view name = sequence.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
            output.emplace_back(decode_component(name), decode_component(value));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return output;
}

}  // namespace cn::url
