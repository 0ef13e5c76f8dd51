#pragma once
// Cuts a byte stream into lines for the output events of a side process.
// Shared by both platforms; the line end ("\n" or "\r\n") is not kept.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cn::platform {

class LineSplitter {
public:
    // Appends `bytes` and returns every line completed by them.
    std::vector<std::string> feed(std::string_view bytes) {
        std::vector<std::string> lines;
        pending_.append(bytes);
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::size_t end = nl;
            if (end > start && pending_[end - 1] == '\r') --end;
            lines.emplace_back(pending_, start, end - start);
        }
        pending_.erase(0, start);
        return lines;
    }

    // At the end of the stream: the last line if it had no line end.
    std::optional<std::string> finish() {
        if (pending_.empty()) return std::nullopt;
        std::string last = std::move(pending_);
        pending_.clear();
        if (last.back() == '\r') last.pop_back();
        return last;
    }

private:
    std::string pending_;
};

}  // namespace cn::platform
