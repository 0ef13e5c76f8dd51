#pragma once
// Sends one plain-text UTF-8 letter through an SMTP relay with libcurl.
#include <optional>
#include <string>

#include "common/result.h"

namespace cn::service {

struct SmtpSettings {
    std::string url;   // smtp://host:port or smtps://host:port
    std::string from;  // envelope and header sender
    std::optional<std::string> user;
    std::optional<std::string> password;  // from the environment only
};

struct MailMessage {
    std::string to;
    std::string subject;  // UTF-8
    std::string body;     // UTF-8, lines separated by \n
};

// True when the relay's host in smtp(s)://host:port is a loopback address.
bool relay_on_loopback(const std::string& url);

// An address that can go into the envelope and the headers as is: no
// CR/LF or other control characters, no angle brackets, no spaces.
bool safe_mail_address(const std::string& address);

// RFC 2047 encoded-word (UTF-8, base64) for a header value.
std::string encode_header_word(const std::string& text);

// The whole letter as it goes after DATA: headers, blank line, body, CRLF
// line ends. Refuses addresses that could add headers or recipients.
Result<std::string> compose_letter(const std::string& from, const MailMessage& message, std::string date);

class MailSender {
public:
    explicit MailSender(SmtpSettings settings);
    // Blocks until the relay accepts or refuses; bounded by timeouts.
    Result<bool> send(const MailMessage& message) const;

private:
    SmtpSettings settings_;
};

}  // namespace cn::service
