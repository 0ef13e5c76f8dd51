#pragma once
// Reads a folder and turns it into bundle rows with Brotli bodies.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace cn::packer {

struct PackedFile {
    std::string path;  // "/" + path below the root, "/" separated
    std::size_t body;
};

struct PackedBody {
    std::string compressed;
    std::size_t original_size;
};

struct PackedBundle {
    std::vector<PackedFile> files;  // sorted by path
    std::vector<PackedBody> bodies;
    std::vector<std::filesystem::path> inputs;  // files and folders read, for the depfile
    std::string html_policy;                    // empty: the HTML answers carry none
};

Result<std::string> brotli_compress(std::string_view bytes);
Result<std::string> brotli_decompress(std::string_view compressed, std::size_t original_size);

// Every regular file below root, byte-identical files sharing one body.
Result<PackedBundle> pack_folder(const std::filesystem::path& root);

// The policy for the bundle's HTML answers, allowing the inline scripts of
// every packed ".html" file by hash.
Result<std::string> html_policy_for(const PackedBundle& bundle, std::string_view api_origin,
                                    std::string_view image_origin);

}  // namespace cn::packer
