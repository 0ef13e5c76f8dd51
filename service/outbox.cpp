#include "outbox.h"

#include <cstdio>

namespace cn::service {

namespace {
// A relay that hangs must not let letters pile up without end.
constexpr std::size_t kMaxQueued = 1000;
}  // namespace

MailMessage code_mail(const Letter& letter) {
    std::int64_t minutes = std::max<std::int64_t>(1, (letter.expires_at_ms - letter.sent_at_ms + 59'999) / 60'000);
    return MailMessage{letter.email, "Код входа CorvaneNet",
                       "Ваш код входа в CorvaneNet: " + letter.code + "\n" + "Код действует " +
                           std::to_string(minutes) + " мин.\n\n" +
                           "Если вы не запрашивали код, просто удалите это письмо.\n"};
}

Outbox::Outbox(bool keep_letters, LogLine log, Mailer mailer)
    : keep_(keep_letters), log_(std::move(log)), mailer_(std::move(mailer)) {
    if (mailer_) worker_ = std::thread([this] { send_queued(); });
}

Outbox::~Outbox() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(queue_mutex_);
        stopping_ = true;
    }
    queue_cv_.notify_all();
    worker_.join();
}

bool Outbox::deliver(const Letter& letter) {
    if (!mailer_) {
        log_("sign-in code for " + letter.email + ": " + letter.code);
    } else {
        bool queued = false;
        {
            std::lock_guard lock(queue_mutex_);
            if (queue_.size() < kMaxQueued) {
                queue_.push_back(letter);
                queued = true;
            }
        }
        if (!queued) {
            log_("sign-in code for " + letter.email + ": failed: too many letters waiting for the relay");
            return false;
        }
        queue_cv_.notify_one();
    }
    if (!keep_) return true;
    std::lock_guard lock(mutex_);
    letters_[letter.email] = letter;
    return true;
}

// Letters already queued at shutdown still go out; each send is bounded by
// the sender's timeouts.
void Outbox::send_queued() {
    for (;;) {
        Letter letter;
        {
            std::unique_lock lock(queue_mutex_);
            queue_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            letter = std::move(queue_.front());
            queue_.pop_front();
        }
        auto sent = mailer_(code_mail(letter));
        log_("sign-in code for " + letter.email + (sent ? ": sent" : ": failed: " + sent.error()));
    }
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
