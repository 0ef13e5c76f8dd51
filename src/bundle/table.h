#pragma once
// Layout of a packed content bundle as the packer emits it: rows sorted by
// path, each pointing at one Brotli body that byte-identical files share.
#include <cstddef>
#include <span>
#include <string_view>

namespace cn::bundle {

struct Body {
    const unsigned char* data;
    std::size_t size;           // compressed
    std::size_t original_size;  // decompressed
};

struct Row {
    std::string_view path;  // "/index.html", "/img/waves.png"
    std::size_t body;       // index into Table::bodies
};

struct Table {
    std::span<const Row> rows;
    std::span<const Body> bodies;
    // Content-Security-Policy of the HTML answers; empty: none (fixtures).
    std::string_view html_policy{};
};

}  // namespace cn::bundle
