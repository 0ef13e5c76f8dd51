#include "tunnel/control/core_log.h"

#include <cstdio>
#include <system_error>

namespace cn::tunnel {

CoreLog::CoreLog(std::filesystem::path folder, std::size_t cap) : folder_(std::move(folder)), cap_(cap) {}

std::filesystem::path CoreLog::current_path() const { return folder_ / kCoreLogName; }

std::filesystem::path CoreLog::previous_path() const { return folder_ / (std::string(kCoreLogName) + ".1"); }

cn::Result<std::monostate> CoreLog::begin_file() {
    file_.reset();
    if (auto made = platform::create_folders(folder_); !made) return cn::Error{made.error()};
    // The rename replaces the old "previous" file; without a current one
    // there is nothing to keep.
    std::error_code missing;
    if (std::filesystem::exists(std::filesystem::symlink_status(current_path(), missing))) {
        std::error_code ec;
        std::filesystem::rename(current_path(), previous_path(), ec);
        if (ec) return cn::Error{ec.message()};
    }
    auto created = platform::WritableFile::create_private(current_path());
    if (!created) return cn::Error{created.error()};
    file_.emplace(std::move(created).value());
    size_ = 0;
    return std::monostate{};
}

void CoreLog::write_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (line.size() + 1 > cap_) line = line.substr(0, cap_ - 1);
    cn::Result<std::monostate> done = std::monostate{};
    if (!file_ || size_ + line.size() + 1 > cap_) done = begin_file();
    if (done) {
        std::string text(line);
        text.push_back('\n');
        done = file_->write_all(text);
        if (done) size_ += text.size();
    }
    if (!done) {
        // A later line begins a new file rather than add to a broken one.
        file_.reset();
        if (!complained_) std::fprintf(stderr, "core log %s: %s\n", current_path().string().c_str(), done.error().c_str());
        complained_ = true;
    }
}

cn::Result<std::string> CoreLog::read_all() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& path : {previous_path(), current_path()}) {
        // Never more than the cap each, with room for a line being written.
        auto read = platform::read_private_file(path, 2 * cap_);
        if (!read) return cn::Error{read.error()};
        if (read.value()) text += *read.value();
    }
    return text;
}

}  // namespace cn::tunnel
