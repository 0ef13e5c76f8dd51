#pragma once
// The core's output kept for support: "core.log" in the data folder, and the
// one before it as "core.log.1". A new file is begun at the first line of
// each run of the host and whenever the next line would take the current
// one past the cap, so the two never hold more than twice the cap.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"

namespace cn::tunnel {

inline constexpr const char* kCoreLogName = "core.log";
inline constexpr std::size_t kCoreLogCap = 1024 * 1024;

class CoreLog {
public:
    explicit CoreLog(std::filesystem::path folder, std::size_t cap = kCoreLogCap);

    // Appends `line` (cut to fit the cap) and a line end. The caller scrubs
    // it first. A failure to write is noted once on standard error; the
    // tunnel does not depend on its log.
    void write_line(std::string_view line);

    std::filesystem::path current_path() const;
    std::filesystem::path previous_path() const;

    // The older file, then the current one: what "Скопировать журнал" hands
    // over. Empty when there is no log yet.
    cn::Result<std::string> read_all() const;

private:
    cn::Result<std::monostate> begin_file();

    mutable std::mutex mutex_;
    std::filesystem::path folder_;
    std::size_t cap_;
    std::optional<platform::WritableFile> file_;
    std::size_t size_ = 0;
    bool complained_ = false;
};

}  // namespace cn::tunnel
