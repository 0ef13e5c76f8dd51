// Sign-in codes by e-mail: the executable with --smtp-url against a relay on
// loopback, the code checked at the relay and kept out of the log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include "service_harness.h"
#include "../support/temp_dir.h"

#ifndef CN_ACCOUNT_SERVICE_EXE
#error "CN_ACCOUNT_SERVICE_EXE must name the service executable"
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct TempDir : cn::test::TempDir {
    TempDir() : cn::test::TempDir("cn-service-smtp-") {}
};

// Test double standing in for a mail relay: a loopback listener that speaks
// just enough SMTP for one client at a time and records what it was given.
class FakeRelay {
public:
    struct Mail {
        std::string mail_from;
        std::vector<std::string> rcpt_to;
        std::string data;
    };

    explicit FakeRelay(std::string rcpt_reply = "250 2.1.5 OK") : rcpt_reply_(std::move(rcpt_reply)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("relay listener");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeRelay() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

    // The mail whose transaction ended (accepted, or refused at RCPT).
    std::optional<Mail> wait_for_mail(std::chrono::seconds timeout = std::chrono::seconds(120)) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [this] { return !mails_.empty(); })) return std::nullopt;
        return mails_.front();
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            timeval tv{5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            session(c);
            close(c);
        }
    }
    static void say(int c, const std::string& reply) {
        std::string line = reply + "\r\n";
        (void)!send(c, line.data(), line.size(), MSG_NOSIGNAL);
    }
    static std::string address_in(const std::string& command) {
        auto open = command.find('<'), close = command.find('>');
        return open == std::string::npos || close == std::string::npos ? ""
                                                                        : command.substr(open + 1, close - open - 1);
    }
    void finish(Mail& mail) {
        {
            std::lock_guard lock(mutex_);
            mails_.push_back(mail);
        }
        cv_.notify_all();
        mail = Mail{};
    }
    void session(int c) {
        say(c, "220 relay.test ESMTP");
        std::string buffer;
        Mail mail;
        bool in_data = false, refused = false;
        for (;;) {
            auto eol = buffer.find("\r\n");
            if (eol == std::string::npos) {
                char chunk[4096];
                ssize_t n = recv(c, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            std::string line = buffer.substr(0, eol);
            buffer.erase(0, eol + 2);
            if (in_data) {
                if (line == ".") {
                    in_data = false;
                    say(c, "250 2.0.0 queued");
                    finish(mail);
                } else {
                    mail.data += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\n";
                }
                continue;
            }
            std::string verb = line.substr(0, 4);
            for (auto& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (verb == "EHLO" || verb == "HELO") {
                say(c, "250 relay.test");
            } else if (verb == "MAIL") {
                mail.mail_from = address_in(line);
                say(c, "250 2.1.0 OK");
            } else if (verb == "RCPT") {
                mail.rcpt_to.push_back(address_in(line));
                say(c, rcpt_reply_);
                refused = rcpt_reply_[0] != '2';
            } else if (verb == "DATA") {
                in_data = true;
                say(c, "354 end with <CRLF>.<CRLF>");
            } else if (verb == "QUIT") {
                say(c, "221 2.0.0 bye");
                break;
            } else if (verb == "RSET" || verb == "NOOP") {
                say(c, "250 OK");
            } else {
                say(c, "502 5.5.2 not implemented");
            }
        }
        if (refused) finish(mail);
    }

    std::string rcpt_reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Mail> mails_;
};

// The service as a child process; stdout is its log.
struct Child : cn::service::testing::ServiceProcess {
    explicit Child(std::vector<std::string> args) : ServiceProcess(CN_ACCOUNT_SERVICE_EXE, std::move(args)) {}
};

std::vector<std::string> service_args(const TempDir& dir, int relay_port) {
    return {"--port", "0", "--db", (dir.path() / "s.db").string(), "--smtp-url",
            "smtp://127.0.0.1:" + std::to_string(relay_port), "--smtp-from", "noreply@corvanenet.test"};
}

TEST(SmtpDelivery, CodeGoesThroughTheRelayVerifiesAndStaysOutOfTheLog) {
    TempDir dir;
    FakeRelay relay;
    Child svc(service_args(dir, relay.port()));
    httplib::Client http("127.0.0.1", svc.port());
    auto r = http.Post("/api/auth/request-code", json{{"email", " Mail.User@Example.COM "}}.dump(),
                       "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(svc.line_starting("sign-in code for "), "sign-in code for mail.user@example.com: sent");

    auto mail = relay.wait_for_mail();
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->mail_from, "noreply@corvanenet.test");
    EXPECT_EQ(mail->rcpt_to, std::vector<std::string>{"mail.user@example.com"});
    EXPECT_NE(mail->data.find("Subject: =?UTF-8?B?0JrQvtC0INCy0YXQvtC00LAgQ29ydmFuZU5ldA==?=\n"), std::string::npos)
        << mail->data;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(mail->data, m, std::regex("Ваш код входа в CorvaneNet: ([0-9]{6})\n")))
        << mail->data;
    const std::string code = m[1];

    auto verified = http.Post("/api/auth/verify", json{{"email", "mail.user@example.com"}, {"code", code}}.dump(),
                              "application/json");
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->status, 200) << verified->body;
    // Without --dev-outbox the code is nowhere but in the letter.
    EXPECT_EQ(http.Get("/api/dev/outbox?email=mail.user@example.com")->status, 404);

    EXPECT_EQ(svc.stop(), 0);
    EXPECT_EQ(svc.log().find(code), std::string::npos) << svc.log();
    EXPECT_EQ(svc.stderr_text().find(code), std::string::npos);
}

TEST(SmtpDelivery, RefusingRelayLeavesTheRequestSucceedingAndLogsTheFailure) {
    TempDir dir;
    FakeRelay relay("550 5.1.1 mailbox unavailable");
    Child svc(service_args(dir, relay.port()));
    httplib::Client http("127.0.0.1", svc.port());
    auto r = http.Post("/api/auth/request-code", json{{"email", "gone@example.com"}}.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    std::string line = svc.line_starting("sign-in code for ");
    EXPECT_EQ(line.rfind("sign-in code for gone@example.com: failed: ", 0), 0u) << line;
    EXPECT_FALSE(std::regex_search(line, std::regex("[0-9]{6}"))) << line;
    ASSERT_TRUE(relay.wait_for_mail());
    EXPECT_EQ(svc.stop(), 0);
}

TEST(SmtpDelivery, RelayWithoutSenderExitsTwoWithOneLine) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--smtp-url", "smtp://127.0.0.1:25"},
             {"--smtp-url", "smtp://127.0.0.1:25", "--smtp-from", "a@b.cd\r\nBcc: x@y.zz"}}) {
        SCOPED_TRACE(args.size());
        Child c(args);
        EXPECT_EQ(c.finish(), 2);
        std::string err = c.stderr_text();
        EXPECT_EQ(err.rfind("cn-account-service: --smtp-", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

}  // namespace
