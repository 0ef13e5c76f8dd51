#include "url/idna_rules.h"

#include <algorithm>
#include <iterator>

#include "common/utf8.h"
#include "url/punycode.h"

namespace cn::url {

namespace {

struct NewerEntry {
    char32_t code_point;
    char32_t mapped;  // 0: now ignored
};

// Sorted by code point. Unicode 15.1 dropped the old IDNA2003 stability
// exceptions (U+04C0, U+1E9E, U+2183), made the deprecated format
// characters U+180E and U+206A..U+206F ignorable, and mapped the five CJK
// compatibility ideographs whose decompositions were corrected.
constexpr NewerEntry kNewerEntries[] = {
    {0x04C0, 0x04CF},   {0x180E, 0},        {0x1E9E, 0x00DF},   {0x206A, 0},        {0x206B, 0},
    {0x206C, 0},        {0x206D, 0},        {0x206E, 0},        {0x206F, 0},        {0x2183, 0x2184},
    {0x2F868, 0x36FC},  {0x2F874, 0x5F53},  {0x2F91F, 0x243AB}, {0x2F95F, 0x7AEE},  {0x2F9BF, 0x45D7},
};

const NewerEntry* find_entry(char32_t c) {
    auto it = std::lower_bound(std::begin(kNewerEntries), std::end(kNewerEntries), c,
                               [](const NewerEntry& e, char32_t v) { return e.code_point < v; });
    return it != std::end(kNewerEntries) && it->code_point == c ? it : nullptr;
}

bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

template <typename Fn>
bool all_labels(std::string_view domain, Fn&& ok) {
    for (std::size_t start = 0;;) {
        std::size_t dot = domain.find('.', start);
        if (!ok(domain.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::string apply_newer_idna_mapping(std::string_view domain) {
    std::string out;
    out.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size();) {
        utf8::Decoded d = utf8::decode_at(domain, i);
        const NewerEntry* entry = d.valid ? find_entry(d.code_point) : nullptr;
        if (!entry) {
            out.append(domain.substr(i, d.length));
        } else if (entry->mapped != 0) {
            utf8::append(entry->mapped, out);
        }
        i += d.length;
    }
    return out;
}

bool ace_labels_valid(std::string_view ascii_domain) {
    return all_labels(ascii_domain, [](std::string_view label) {
        if (!starts_with_ace_prefix(label)) return true;
        auto decoded = punycode_decode(label.substr(4));
        if (!decoded || decoded->empty()) return false;
        if (std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; })) return false;
        const std::u32string& text = *decoded;
        return !(text.size() >= 4 && (text[0] | 0x20) == 'x' && (text[1] | 0x20) == 'n' && text[2] == '-' &&
                 text[3] == '-');
    });
}

bool has_ace_label(std::string_view domain) {
    return !all_labels(domain, [](std::string_view label) { return !starts_with_ace_prefix(label); });
}

}  // namespace cn::url
