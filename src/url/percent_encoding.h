#pragma once
// Percent-encoding with the Standard's encode sets (decoding is
// common/percent_decode.h's).
#include <string>
#include <string_view>

namespace cn::url {

enum class EncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form_urlencoded,
};

bool in_encode_set(char32_t c, EncodeSet set);

// UTF-8 percent-encode one code point / a whole string, appending to out.
void percent_encode(char32_t c, EncodeSet set, std::string& out);
void percent_encode(std::u32string_view text, EncodeSet set, std::string& out);

}  // namespace cn::url
