// domain_to_ascii over the system's IDN facility (normaliz/kernel32).
//
// The system's mapping (IdnToNameprepUnicode) follows the older IDNA2003
// rules in places: it turns the deviation characters ß, ς, ZWNJ and ZWJ into
// "ss", "σ" or nothing, and it limits labels to 63 octets. UTS #46 without
// transitional processing keeps the deviation characters and, with
// VerifyDnsLength off, has no length limits. So the mapping runs on the text
// between deviation characters, and the labels are checked and
// Punycode-encoded here.
#include <windows.h>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "url/idna.h"
#include "url/punycode.h"

namespace cn::url {

namespace {

bool is_deviation(char32_t c) { return c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D; }

// Text that is not UTF-8 has no ToASCII result.
std::optional<std::u32string> decode_utf8(std::string_view bytes) {
    std::u32string out;
    for (std::size_t i = 0; i < bytes.size();) {
        utf8::Decoded d = utf8::decode_at(bytes, i);
        if (!d.valid) return std::nullopt;
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}

std::wstring to_utf16(std::u32string_view text) {
    std::wstring out;
    for (char32_t c : text) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

std::u32string to_utf32(std::wstring_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        out.push_back(c);
    }
    return out;
}

// The system's IDNA mapping and normalisation of text without deviation
// characters; nullopt where it finds a disallowed code point.
std::optional<std::u32string> system_map(std::u32string_view text, DWORD flags) {
    if (text.empty()) return std::u32string();
    std::wstring wide = to_utf16(text);
    int n = IdnToNameprepUnicode(flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring mapped(static_cast<std::size_t>(n), L'\0');
    n = IdnToNameprepUnicode(flags, wide.data(), static_cast<int>(wide.size()), mapped.data(), n);
    if (n <= 0) return std::nullopt;
    mapped.resize(static_cast<std::size_t>(n));
    return to_utf32(mapped);
}

std::optional<std::u32string> nfc(std::u32string_view text) {
    if (text.empty()) return std::u32string();
    std::wstring wide = to_utf16(text);
    int n = NormalizeString(NormalizationC, wide.data(), static_cast<int>(wide.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    n = NormalizeString(NormalizationC, wide.data(), static_cast<int>(wide.size()), out.data(), n);
    if (n <= 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return to_utf32(out);
}

char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

// Maps one label. ASCII maps to itself lowercased and the deviation
// characters stay as they are; the rest goes through the system's mapping in
// runs, each with the letter before it (a following combining mark may
// belong to it). ASCII stays out of those runs, so long labels pass too.
std::optional<std::u32string> map_label(std::u32string_view label, DWORD flags) {
    std::u32string out;
    std::size_t i = 0;
    while (i < label.size()) {
        char32_t c = label[i];
        bool run_follows = i + 1 < label.size() && label[i + 1] >= 0x80 && !is_deviation(label[i + 1]);
        if (is_deviation(c) || (c < 0x80 && !run_follows)) {
            out.push_back(ascii_lower(c));
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < label.size() && label[end] >= 0x80 && !is_deviation(label[end])) ++end;
        std::u32string run(label.substr(i, end - i));
        if (run[0] < 0x80) run[0] = ascii_lower(run[0]);
        auto mapped = system_map(run, flags);
        if (!mapped) return std::nullopt;
        out += *mapped;
        i = end;
    }
    return nfc(out);
}

// ---- labels -------------------------------------------------------------------

bool is_ascii(std::u32string_view text) {
    for (char32_t c : text)
        if (c >= 0x80) return false;
    return true;
}

bool starts_with_ace_prefix(std::u32string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-';
}

WORD char_type(DWORD info_type, char32_t c) {
    std::wstring text = to_utf16(std::u32string_view(&c, 1));
    WORD types[2] = {0, 0};
    if (!GetStringTypeW(info_type, text.data(), static_cast<int>(text.size()), types)) return 0;
    return types[0];
}

// A nonspacing combining mark (precomposed letters carry C3_NONSPACING too,
// with C3_ALPHA).
bool is_mark(char32_t c) {
    WORD type = char_type(CT_CTYPE3, c);
    return (type & C3_NONSPACING) && !(type & C3_ALPHA);
}

// Canonical combining class 9 (virama).
bool is_virama(char32_t c) {
    static constexpr char32_t kViramas[] = {
        0x094D, 0x09CD, 0x0A4D, 0x0ACD, 0x0B4D, 0x0BCD, 0x0C4D, 0x0CCD, 0x0D3B, 0x0D3C, 0x0D4D, 0x0DCA, 0x0E3A,
        0x0EBA, 0x0F84, 0x1039, 0x103A, 0x1714, 0x1715, 0x1734, 0x17D2, 0x1A60, 0x1B44, 0x1BAA, 0x1BAB, 0x1BF2,
        0x1BF3, 0x2D7F, 0xA806, 0xA82C, 0xA8C4, 0xA953, 0xA9C0, 0xAAF6, 0xABED, 0x10A3F, 0x11046, 0x11070,
        0x1107F, 0x110B9, 0x11133, 0x11134, 0x111C0, 0x11235, 0x112EA, 0x1134D, 0x11442, 0x114C2, 0x115BF,
        0x1163F, 0x116B6, 0x1172B, 0x11839, 0x1193D, 0x1193E, 0x119E0, 0x11A34, 0x11A47, 0x11A99, 0x11C3F,
        0x11D44, 0x11D45, 0x11D97};
    for (char32_t v : kViramas)
        if (v == c) return true;
    return false;
}

// Joining_Type of the Arabic letters: 'R' (joins to the right only), 'D'
// (both sides), 'U' (none); other code points 'U'.
char joining_type(char32_t c) {
    static constexpr char32_t kRightJoining[][2] = {
        {0x0622, 0x0625}, {0x0627, 0x0627}, {0x0629, 0x0629}, {0x062F, 0x0632}, {0x0648, 0x0648},
        {0x0671, 0x0673}, {0x0675, 0x0677}, {0x0688, 0x0699}, {0x06C0, 0x06C0}, {0x06C3, 0x06CB},
        {0x06CD, 0x06CD}, {0x06CF, 0x06CF}, {0x06D2, 0x06D3}, {0x06D5, 0x06D5}, {0x06EE, 0x06EF},
        {0x0759, 0x075B}, {0x076B, 0x076C}, {0x0771, 0x0771}, {0x0773, 0x0774}, {0x0778, 0x0779}};
    bool arabic_letter = (c >= 0x0620 && c <= 0x064A) || (c >= 0x066E && c <= 0x06D5) || (c >= 0x06EE && c <= 0x06FF) ||
                         (c >= 0x0750 && c <= 0x077F);
    if (!arabic_letter || c == 0x0621 || c == 0x0640 || c == 0x0674 || c == 0x06DD || (c >= 0x06F0 && c <= 0x06F9))
        return 'U';
    for (const auto& range : kRightJoining)
        if (c >= range[0] && c <= range[1]) return 'R';
    return 'D';
}

// CheckJoiners (RFC 5892, appendix A.1 and A.2).
bool joiners_ok(std::u32string_view label) {
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != 0x200C && label[i] != 0x200D) continue;
        if (i > 0 && is_virama(label[i - 1])) continue;
        if (label[i] == 0x200D) return false;
        std::size_t before = i;
        while (before > 0 && is_mark(label[before - 1])) --before;
        std::size_t after = i + 1;
        while (after < label.size() && is_mark(label[after])) ++after;
        if (before == 0 || after == label.size()) return false;
        char left = joining_type(label[before - 1]);
        char right = joining_type(label[after]);
        if (left != 'D' || (right != 'R' && right != 'D')) return false;
    }
    return true;
}

enum class Bidi { L, R, EN, ES, ET, AN, CS, NSM, BN, ON, other };

Bidi bidi_class(char32_t c) {
    if (is_mark(c)) return Bidi::NSM;
    if (c == 0x200C || c == 0x200D) return Bidi::BN;
    WORD type = char_type(CT_CTYPE2, c);
    switch (type) {
        case C2_LEFTTORIGHT: return Bidi::L;
        case C2_RIGHTTOLEFT: return Bidi::R;
        case C2_EUROPENUMBER: return Bidi::EN;
        case C2_EUROPESEPARATOR: return Bidi::ES;
        case C2_EUROPETERMINATOR: return Bidi::ET;
        case C2_ARABICNUMBER: return Bidi::AN;
        case C2_COMMONSEPARATOR: return Bidi::CS;
        case C2_OTHERNEUTRAL: return Bidi::ON;
        default: return Bidi::other;
    }
}

bool has_rtl(std::u32string_view label) {
    for (char32_t c : label) {
        Bidi b = bidi_class(c);
        if (b == Bidi::R || b == Bidi::AN) return true;
    }
    return false;
}

// The Bidi Rule (RFC 5893, section 2) for one label of a bidi domain name.
bool bidi_ok(std::u32string_view label) {
    if (label.empty()) return true;
    Bidi first = bidi_class(label[0]);
    if (first != Bidi::L && first != Bidi::R) return false;
    std::size_t last = label.size();
    while (last > 0 && bidi_class(label[last - 1]) == Bidi::NSM) --last;
    if (last == 0) return false;
    Bidi end = bidi_class(label[last - 1]);
    bool en = false, an = false;
    for (char32_t c : label) {
        Bidi b = bidi_class(c);
        en = en || b == Bidi::EN;
        an = an || b == Bidi::AN;
        bool allowed = first == Bidi::R
                           ? (b == Bidi::R || b == Bidi::AN || b == Bidi::EN || b == Bidi::ES || b == Bidi::CS ||
                              b == Bidi::ET || b == Bidi::ON || b == Bidi::BN || b == Bidi::NSM)
                           : (b == Bidi::L || b == Bidi::EN || b == Bidi::ES || b == Bidi::CS || b == Bidi::ET ||
                              b == Bidi::ON || b == Bidi::BN || b == Bidi::NSM);
        if (!allowed) return false;
    }
    if (first == Bidi::R) return (end == Bidi::R || end == Bidi::EN || end == Bidi::AN) && !(en && an);
    return end == Bidi::L || end == Bidi::EN;
}

// The label validity checks of UTS #46 that the mapping does not already make.
bool valid_label(std::u32string_view label, bool be_strict) {
    if (be_strict) {
        if (label.size() >= 4 && label[2] == '-' && label[3] == '-') return false;
        if (label.front() == '-' || label.back() == '-') return false;
    }
    if (is_mark(label.front())) return false;
    return joiners_ok(label);
}

std::string to_ascii_text(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) out.push_back(static_cast<char>(c));
    return out;
}

// One mapped, non-empty label: its ASCII form goes to out, its Unicode form
// (for the Bidi check over the whole domain) to unicode_labels. False when
// the label is not valid.
bool append_label(std::u32string label, DWORD flags, bool be_strict, std::string& out,
                  std::vector<std::u32string>& unicode_labels) {
    if (starts_with_ace_prefix(label)) {
        // An encoded label must decode to a valid, already mapped label
        // that needs the encoding.
        if (!is_ascii(label)) return false;
        auto decoded = punycode_decode(to_ascii_text(label.substr(4)));
        if (!decoded || decoded->empty() || is_ascii(*decoded)) return false;
        auto remapped = map_label(*decoded, flags);
        if (!remapped || *remapped != *decoded || !valid_label(*decoded, be_strict)) return false;
        out += to_ascii_text(label);
        unicode_labels.push_back(std::move(*decoded));
        return true;
    }
    if (!valid_label(label, be_strict)) return false;
    if (is_ascii(label)) {
        out += to_ascii_text(label);
    } else {
        auto encoded = punycode_encode(label);
        if (!encoded) return false;
        out += "xn--" + *encoded;
    }
    unicode_labels.push_back(std::move(label));
    return true;
}

// CheckBidi: once any label holds right-to-left text, every label obeys the
// Bidi Rule (ASCII labels included).
bool bidi_domain_ok(const std::vector<std::u32string>& labels) {
    bool bidi_domain = false;
    for (const auto& label : labels) bidi_domain = bidi_domain || has_rtl(label);
    if (!bidi_domain) return true;
    for (const auto& label : labels)
        if (!bidi_ok(label)) return false;
    return true;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    auto input = decode_utf8(domain);
    if (!input) return std::nullopt;
    const DWORD flags = be_strict ? IDN_USE_STD3_ASCII_RULES : 0;

    // The full stops that map to "." separate labels too.
    for (char32_t& c : *input)
        if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) c = '.';

    std::string out;
    std::vector<std::u32string> unicode_labels;
    std::size_t start = 0;
    for (std::size_t end = 0; end <= input->size(); ++end) {
        if (end < input->size() && (*input)[end] != '.') continue;
        std::u32string_view raw(input->data() + start, end - start);
        if (start > 0) out.push_back('.');
        start = end + 1;
        if (raw.empty()) {
            if (be_strict && end < input->size()) return std::nullopt;
            continue;
        }
        auto label = map_label(raw, flags);
        if (!label) return std::nullopt;
        if (label->empty()) {
            if (be_strict) return std::nullopt;
            continue;
        }
        if (!append_label(std::move(*label), flags, be_strict, out, unicode_labels)) return std::nullopt;
    }
    if (!bidi_domain_ok(unicode_labels)) return std::nullopt;
    if (be_strict && (out.empty() || out.size() > 253)) return std::nullopt;
    return out;
}

}  // namespace cn::url
