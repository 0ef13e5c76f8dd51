// The application/x-www-form-urlencoded parser.
#include "common/percent_decode.h"
#include "common/utf8.h"
#include "url/url.h"

namespace cn::url {

void decode_form_component(std::string_view bytes, std::string& out) {
    out.clear();
    percent_decode_into(bytes, out, true);
    for (unsigned char b : out) {
        if (b >= 0x80) {
            out = utf8::sanitize(out);
            break;
        }
    }
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> output;
    split_form_urlencoded(input, [&](std::string_view name, std::string_view value) {
        auto& [decoded_name, decoded_value] = output.emplace_back();
        decode_form_component(name, decoded_name);
        decode_form_component(value, decoded_value);
    });
    return output;
}

}  // namespace cn::url
