#include "outbox.h"

#include <cstdio>

namespace cn::service {

Outbox::Outbox(bool keep_letters, LogLine log) : keep_(keep_letters), log_(std::move(log)) {}

void Outbox::deliver(const Letter& letter) {
    log_("sign-in code for " + letter.email + ": " + letter.code);
    if (!keep_) return;
    std::lock_guard lock(mutex_);
    letters_[letter.email] = letter;
}

std::optional<Letter> Outbox::latest(const std::string& email) const {
    std::lock_guard lock(mutex_);
    auto it = letters_.find(email);
    if (it == letters_.end()) return std::nullopt;
    return it->second;
}

void log_line(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace cn::service
