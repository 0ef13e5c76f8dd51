#pragma once
// Delivers sign-in codes. Without a mail relay the service log is the
// delivery channel: one line per code on standard output. With the
// development outbox switched on, the latest code per address is also kept
// in memory for GET /api/dev/outbox.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace cn::service {

struct Letter {
    std::string email;
    std::string code;
    std::int64_t sent_at_ms = 0;
    std::int64_t expires_at_ms = 0;
};

class Outbox {
public:
    using LogLine = std::function<void(const std::string&)>;
    Outbox(bool keep_letters, LogLine log);

    void deliver(const Letter& letter);
    bool keeps_letters() const { return keep_; }
    std::optional<Letter> latest(const std::string& email) const;

private:
    bool keep_;
    LogLine log_;
    mutable std::mutex mutex_;
    std::map<std::string, Letter> letters_;
};

// Writes one line to standard output and flushes it, whole, so lines from
// several request threads never interleave.
void log_line(const std::string& line);

}  // namespace cn::service
