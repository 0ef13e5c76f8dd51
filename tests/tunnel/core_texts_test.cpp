// The user-facing texts about the core, and the SOCKS5 requests the host
// writes: exact bytes and exact words.
#include <gtest/gtest.h>

#include <chrono>

#include "tunnel/control/core_texts.h"
#include "tunnel/probe/socks5.h"

using namespace cn::tunnel;

TEST(CoreTexts, SayWhatHappenedThenTheCoresLastLine) {
    struct Case {
        std::string got;
        std::string expected;
    } cases[] = {
        {start_exit_text(23, "Failed to start: bind: address already in use"),
         "Ядро завершилось при запуске (код 23):\nFailed to start: bind: address already in use"},
        {start_exit_text(1, ""), "Ядро завершилось при запуске (код 1)"},
        {start_exit_text(std::nullopt, ""), "Ядро завершилось при запуске (остановлено сигналом)"},
        {port_taken_text(""), "Ядро не запустилось: порт 127.0.0.1:10808 занят другой программой"},
        {port_taken_text("listen tcp: address already in use"),
         "Ядро не запустилось: порт 127.0.0.1:10808 занят другой программой\nlisten tcp: address already in use"},
        {ready_timeout_text(std::chrono::seconds(10), ""), "Ядро не открыло порт 127.0.0.1:10808 за 10 с"},
        {ready_timeout_text(std::chrono::milliseconds(10000), "still loading"),
         "Ядро не открыло порт 127.0.0.1:10808 за 10 с\nstill loading"},
        {core_lost_reason(std::nullopt, ""), "Ядро завершилось само (остановлено сигналом)"},
        {core_lost_reason(2, "panic: boom"), "Ядро завершилось само (код 2):\npanic: boom"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Socks5, ConnectRequestsCarryTheRightAddressType) {
    using namespace std::string_literals;
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string bytes;
    } cases[] = {
        {"127.0.0.1", 80, "\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x50"s},
        {"::1", 443, "\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x01\xbb"s},
        {"[::1]", 443, "\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x01\xbb"s},
        {"example.com", 8787, "\x05\x01\x00\x03\x0b"s + "example.com" + "\x22\x53"s},
        {"999.1.1.1", 1, "\x05\x01\x00\x03\x09"s + "999.1.1.1" + "\x00\x01"s},
    };
    for (const auto& c : cases) {
        auto request = socks5_connect_request(c.host, c.port);
        ASSERT_TRUE(request) << c.host;
        EXPECT_EQ(request.value(), c.bytes) << c.host;
    }
    EXPECT_EQ(socks5_greeting(), "\x05\x01\x00"s);
    for (const std::string& bad : {std::string(), std::string(256, 'a')}) {
        auto refused = socks5_connect_request(bad, 80);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Неверное имя сервера для проверки: \"" + bad + "\"");
    }
    EXPECT_EQ(socks5_connect_request(std::string(255, 'a'), 80).value().size(), 4u + 1 + 255 + 2);
}

TEST(Socks5, ReplyCodesAreNamed) {
    EXPECT_EQ(socks5_reply_text(0x05), "в соединении отказано");
    EXPECT_EQ(socks5_reply_text(0x04), "узел недоступен");
    EXPECT_EQ(socks5_reply_text(0x42), "неизвестный ответ 66");
}
