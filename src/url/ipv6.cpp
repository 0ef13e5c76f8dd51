// IPv6 hosts: the bracketed literal's parser and the compressed form.
#include "url/host.h"
#include "url/unicode.h"

namespace cn::url {

namespace {

using Address = std::array<std::uint16_t, 8>;
constexpr char32_t kEof = 0xFFFFFFFF;

// The IPv6 parser's input with its pointer.
struct Cursor {
    std::u32string_view input;
    std::size_t pointer = 0;
    char32_t c() const { return pointer < input.size() ? input[pointer] : kEof; }
};

// The IPv4-in-IPv6 branch: from the pointer to the end, four dotted
// decimal numbers fill two pieces from piece_index on.
bool parse_ipv4_in_ipv6(Cursor& at, Address& address, int& piece_index) {
    if (piece_index > 6) return false;
    int numbers_seen = 0;
    while (at.c() != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
            if (at.c() == '.' && numbers_seen < 4) {
                ++at.pointer;
            } else {
                return false;
            }
        }
        if (!is_ascii_digit(at.c())) return false;
        while (is_ascii_digit(at.c())) {
            int number = static_cast<int>(at.c() - '0');
            if (ipv4_piece == -1) {
                ipv4_piece = number;
            } else if (ipv4_piece == 0) {
                return false;
            } else {
                ipv4_piece = ipv4_piece * 10 + number;
            }
            if (ipv4_piece > 255) return false;
            ++at.pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
    }
    return numbers_seen == 4;
}

// Moves the pieces after the "::" to the end, zeros taking their place.
void expand_compression(Address& address, int compress, int piece_index) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
        std::swap(address[piece_index], address[compress + swaps - 1]);
        --piece_index;
        --swaps;
    }
}

}  // namespace

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input) {
    Address address{};
    int piece_index = 0;
    int compress = -1;
    Cursor at{input};

    if (at.c() == ':') {
        if (at.pointer + 1 >= input.size() || input[at.pointer + 1] != ':') return std::nullopt;
        at.pointer += 2;
        compress = ++piece_index;
    }
    while (at.c() != kEof) {
        if (piece_index == 8) return std::nullopt;
        if (at.c() == ':') {
            if (compress != -1) return std::nullopt;
            ++at.pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_ascii_hex_digit(at.c())) {
            value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at.c()));
            ++at.pointer;
            ++length;
        }
        if (at.c() == '.') {
            if (length == 0) return std::nullopt;
            at.pointer -= static_cast<std::size_t>(length);
            if (!parse_ipv4_in_ipv6(at, address, piece_index)) return std::nullopt;
            break;
        }
        if (at.c() == ':') {
            ++at.pointer;
            if (at.c() == kEof) return std::nullopt;
        } else if (at.c() != kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        expand_compression(address, compress, piece_index);
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

namespace {

// The first longest run of two or more zero pieces, or -1.
int compressed_piece_index(const std::array<std::uint16_t, 8>& address) {
    int longest_index = -1, longest_size = 1;
    int found_index = -1, found_size = 0;
    for (int i = 0; i < 8; ++i) {
        if (address[i] != 0) {
            if (found_size > longest_size) {
                longest_index = found_index;
                longest_size = found_size;
            }
            found_index = -1;
            found_size = 0;
        } else {
            if (found_index == -1) found_index = i;
            ++found_size;
        }
    }
    if (found_size > longest_size) return found_index;
    return longest_index;
}

}  // namespace

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string output;
    int compress = compressed_piece_index(address);
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            output += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        unsigned piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                output.push_back(kHex[digit]);
                started = true;
            }
        }
        if (i != 7) output.push_back(':');
    }
    return output;
}

}  // namespace cn::url
