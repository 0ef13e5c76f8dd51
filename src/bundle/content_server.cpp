#include "content_server.h"

#include <brotli/decode.h>

#include <algorithm>

#include "bundle/content_type.h"
#include "bundle/request_path.h"

namespace cn::bundle {

static const Row* find_key(const Table& table, std::string_view key) {
    auto it = std::lower_bound(table.rows.begin(), table.rows.end(), key,
                               [](const Row& row, std::string_view k) { return row.path < k; });
    return it != table.rows.end() && it->path == key ? &*it : nullptr;
}

const Row* find_row(const Table& table, std::string_view request_path) {
    for (const auto& key : candidate_keys(request_path))
        if (const Row* row = find_key(table, key)) return row;
    return nullptr;
}

Result<std::string> inflate(const Body& body) {
    std::string out(body.original_size, '\0');
    std::size_t size = out.size();
    auto rc = BrotliDecoderDecompress(body.size, body.data, &size, reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != body.original_size) return Error{"corrupt bundle body"};
    return out;
}

ContentServer::ContentServer(const Table& table) : table_(table), cache_(table.bodies.size()) {}

Result<std::shared_ptr<const std::string>> ContentServer::body(std::size_t index) const {
    {
        std::lock_guard lock(mutex_);
        if (cache_.at(index)) return cache_[index];
    }
    auto bytes = inflate(table_.bodies[index]);
    if (!bytes) return Error{bytes.error()};
    auto shared = std::make_shared<const std::string>(std::move(bytes).value());
    std::lock_guard lock(mutex_);
    if (!cache_[index]) cache_[index] = shared;
    return cache_[index];
}

Result<Response> ContentServer::answer(std::string_view request_path) const {
    const Row* row = find_row(table_, request_path);
    if (!row) return Error{"the bundle has no start page"};
    if (row->body >= table_.bodies.size()) return Error{"corrupt bundle table"};
    auto bytes = body(row->body);
    if (!bytes) return Error{bytes.error() + ": " + std::string(row->path)};
    auto type = content_type_for(row->path);
    std::string_view policy = type.starts_with("text/html") ? table_.html_policy : std::string_view{};
    return Response{row->path, type, std::move(bytes).value(), policy};
}

}  // namespace cn::bundle
