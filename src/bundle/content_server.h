#pragma once
// Answers requests to the app origin from a packed bundle.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/table.h"
#include "common/result.h"

namespace cn::bundle {

struct Response {
    std::string_view key;           // the row that answered
    std::string_view content_type;
    std::shared_ptr<const std::string> body;  // decompressed
    std::string_view security_policy;         // for HTML answers; empty: send none
};

// Row for a request path, or nullptr if the bundle has no start page.
const Row* find_row(const Table& table, std::string_view request_path);

class ContentServer {
public:
    explicit ContentServer(const Table& table);

    // Every path gets the start page at worst; errors mean a broken bundle.
    Result<Response> answer(std::string_view request_path) const;

private:
    Result<std::shared_ptr<const std::string>> body(std::size_t index) const;

    const Table& table_;
    // Modules are requested twice per load (preload + run): keep them inflated.
    mutable std::mutex mutex_;
    mutable std::vector<std::shared_ptr<const std::string>> cache_;
};

// Decompresses a whole Brotli body of known size.
Result<std::string> inflate(const Body& body);

}  // namespace cn::bundle
