// Any request path: the keys are well-formed UTF-8 in the fixed four-step
// shape, the lossy decoding matches ICU's U+FFFD substitution of the same
// percent-decoded bytes, and the packed fixture always answers from the
// first candidate it holds.
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bundle/content_server.h"
#include "bundle/request_path.h"

namespace cn::fuzz {
const cn::bundle::Table& fixture_bundle();
}

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// Percent-decoding written apart from the code under test: "%" and two hex
// digits become one byte, anything else stays.
std::string percent_decode_bytes(std::string_view in) {
    auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// ICU's conversion with a substitution character: one U+FFFD per maximal
// ill-formed subsequence.
std::string icu_lossy(const std::string& bytes) {
    std::u16string wide(bytes.size() + 1, u'\0');
    int32_t wide_length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    require(U_SUCCESS(status));
    std::string out(static_cast<std::size_t>(wide_length) * 3 + 1, '\0');
    int32_t out_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, wide.data(), wide_length, &status);
    require(U_SUCCESS(status));
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

bool well_formed_utf8(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_ZERO_ERROR || status == U_STRING_NOT_TERMINATED_WARNING;
}

bool has_row(std::string_view key) {
    const auto& rows = cn::fuzz::fixture_bundle().rows;
    return std::any_of(rows.begin(), rows.end(), [&](const cn::bundle::Row& row) { return row.path == key; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // ICU takes int32_t lengths; request paths are far shorter.
    if (size > 1 << 16) return 0;
    const std::string_view path(reinterpret_cast<const char*>(data), size);

    const std::string decoded = cn::bundle::percent_decode_lossy(path);
    require(decoded == icu_lossy(percent_decode_bytes(path)));

    const auto keys = cn::bundle::candidate_keys(path);
    require(keys == cn::bundle::candidate_keys(path));
    require(!keys[0].empty() && keys[0].front() == '/' && well_formed_utf8(keys[0]));
    require(keys[1] == keys[0] + ".html" && keys[2] == keys[0] + "/index.html" && keys[3] == "/index.html");
    // One trailing "/" goes before decoding, one leading "/" after it.
    std::string_view trimmed = path;
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string name = icu_lossy(percent_decode_bytes(trimmed));
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    require(keys[0] == (trimmed.empty() ? std::string("/index.html") : "/" + name));

    // The fixture has a start page, so every path gets an answer, from the
    // first candidate the table holds.
    static const cn::bundle::ContentServer server(cn::fuzz::fixture_bundle());
    auto answer = server.answer(path);
    require(answer.ok());
    const auto first = std::find_if(keys.begin(), keys.end(), [](const std::string& k) { return has_row(k); });
    require(first != keys.end() && answer.value().key == *first);
    require(!answer.value().content_type.empty() && answer.value().body != nullptr);
    return 0;
}
