#pragma once
// Delivers sign-in codes. Without a mail relay the service log is the
// delivery channel: one line per code on standard output. With a relay the
// code goes out by e-mail from a background worker and the log says only
// whether it went. With the development outbox switched on, the latest code
// per address is also kept in memory for GET /api/dev/outbox.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/result.h"
#include "mail_sender.h"

namespace cn::service {

struct Letter {
    std::string email;
    std::string code;
    std::int64_t sent_at_ms = 0;
    std::int64_t expires_at_ms = 0;
};

// The e-mail that carries a code: Russian subject and body with the code
// and how long it lasts.
MailMessage code_mail(const Letter& letter);

class Outbox {
public:
    using LogLine = std::function<void(const std::string&)>;
    // Sends one letter; blocking is fine, it runs on the outbox's worker.
    using Mailer = std::function<Result<bool>(const MailMessage&)>;
    Outbox(bool keep_letters, LogLine log, Mailer mailer = {});
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // False when the letter could not be queued for the relay.
    bool deliver(const Letter& letter);
    bool keeps_letters() const { return keep_; }
    std::optional<Letter> latest(const std::string& email) const;

private:
    void send_queued();

    bool keep_;
    LogLine log_;
    Mailer mailer_;
    mutable std::mutex mutex_;
    std::map<std::string, Letter> letters_;

    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<Letter> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

// Writes one line to standard output and flushes it, whole, so lines from
// several request threads never interleave.
void log_line(const std::string& line);

}  // namespace cn::service
