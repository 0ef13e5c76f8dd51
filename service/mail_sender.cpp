#include "mail_sender.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "loopback_host.h"

namespace cn::service {

namespace {

struct Upload {
    const std::string& text;
    std::size_t sent = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    std::size_t n = std::min(size * count, up->text.size() - up->sent);
    std::memcpy(buffer, up->text.data() + up->sent, n);
    up->sent += n;
    return n;
}

std::string rfc5322_now() {
    char buf[64];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace

bool relay_on_loopback(const std::string& url) {
    auto start = url.find("//");
    if (start == std::string::npos) return false;
    std::string authority = url.substr(start + 2);
    authority = authority.substr(0, authority.find('/'));
    std::string host;
    if (!authority.empty() && authority.front() == '[')
        host = authority.substr(1, authority.find(']') - 1);
    else
        host = authority.substr(0, authority.find(':'));
    return is_loopback_host(host);
}

bool safe_mail_address(const std::string& address) {
    if (address.empty() || address.size() > 254) return false;
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == '"' || c == '\\') return false;
    return address.find('@') != std::string::npos;
}

std::string encode_header_word(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return "=?UTF-8?B?" + out + "?=";
}

Result<std::string> compose_letter(const std::string& from, const MailMessage& message, std::string date) {
    if (!safe_mail_address(from)) return Error{"unsafe sender address"};
    if (!safe_mail_address(message.to)) return Error{"unsafe recipient address"};
    std::string out = "Date: " + date + "\r\nFrom: <" + from + ">\r\nTo: <" + message.to +
                      ">\r\nSubject: " + encode_header_word(message.subject) +
                      "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                      "Content-Transfer-Encoding: 8bit\r\n\r\n";
    for (char c : message.body) {
        if (c == '\r') continue;
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
}

MailSender::MailSender(SmtpSettings settings) : settings_(std::move(settings)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<bool> MailSender::send(const MailMessage& message) const {
    auto letter = compose_letter(settings_.from, message, rfc5322_now());
    if (!letter) return Error{letter.error()};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Error{"libcurl did not start"};
    std::string mail_from = "<" + settings_.from + ">";
    std::string rcpt = "<" + message.to + ">";
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpts(curl_slist_append(nullptr, rcpt.c_str()),
                                                                      curl_slist_free_all);
    Upload upload{letter.value()};
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, settings_.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mail_from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpts.get());
    curl_easy_setopt(c, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    if (settings_.user) {
        curl_easy_setopt(c, CURLOPT_USERNAME, settings_.user->c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password.value_or("").c_str());
    }
    // Codes and credentials never cross a network in the clear: STARTTLS is
    // required, not tried, unless the relay is on this machine.
    bool plain_allowed = !settings_.user && relay_on_loopback(settings_.url);
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(plain_allowed ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) return Error{errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc))};
    return true;
}

}  // namespace cn::service
