#include "pack.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "html_policy.h"

namespace cn::packer {
namespace fs = std::filesystem;

Result<std::string> brotli_compress(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty()) out.resize(16);  // the bound is 0 for inputs it cannot size
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return Error{"brotli compression failed"};
    }
    out.resize(size);
    return out;
}

Result<std::string> brotli_decompress(std::string_view compressed, std::size_t original_size) {
    std::string out(original_size, '\0');
    std::size_t size = out.size();
    auto rc = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != original_size) return Error{"corrupt brotli body"};
    return out;
}

static Result<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return Error{"cannot read " + p.string()};
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return Error{"cannot read " + p.string()};
    return bytes;
}

Result<PackedBundle> pack_folder(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return Error{"not a folder: " + root.string()};

    PackedBundle bundle;
    bundle.inputs.push_back(root);
    std::vector<std::pair<std::string, fs::path>> found;
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
    if (ec) return Error{"cannot list " + root.string() + ": " + ec.message()};
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return Error{"cannot list " + root.string() + ": " + ec.message()};
        const auto& entry = *it;
        if (entry.is_directory(ec)) {
            bundle.inputs.push_back(entry.path());
        } else if (entry.is_regular_file(ec)) {
            auto rel = fs::relative(entry.path(), root, ec).generic_u8string();
            found.emplace_back("/" + std::string(rel.begin(), rel.end()), entry.path());
        }
    }
    if (ec) return Error{"cannot list " + root.string() + ": " + ec.message()};
    std::sort(found.begin(), found.end());

    std::map<std::string, std::size_t> body_of_bytes;
    for (auto& [key, path] : found) {
        auto bytes = read_file(path);
        if (!bytes) return Error{bytes.error()};
        bundle.inputs.push_back(path);
        auto [slot, fresh] = body_of_bytes.try_emplace(bytes.value(), bundle.bodies.size());
        if (fresh) {
            auto compressed = brotli_compress(bytes.value());
            if (!compressed) return Error{compressed.error() + ": " + path.string()};
            bundle.bodies.push_back({std::move(compressed).value(), bytes.value().size()});
        }
        bundle.files.push_back({key, slot->second});
    }
    return bundle;
}

Result<std::string> html_policy_for(const PackedBundle& bundle, std::string_view api_origin,
                                    std::string_view image_origin) {
    auto api = checked_origin(api_origin);
    if (!api) return Error{api.error()};
    auto image = checked_origin(image_origin);
    if (!image) return Error{image.error()};
    std::vector<std::string> hashes;
    for (const auto& file : bundle.files) {
        if (!file.path.ends_with(".html")) continue;
        const auto& body = bundle.bodies[file.body];
        auto html = brotli_decompress(body.compressed, body.original_size);
        if (!html) return Error{html.error() + ": " + file.path};
        for (auto& hash : inline_script_hashes(html.value()))
            if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) hashes.push_back(std::move(hash));
    }
    return content_security_policy(hashes, api.value(), image.value());
}

}  // namespace cn::packer
