#include "tunnel/control/core_texts.h"
#include "common/socks_endpoint.h"

namespace cn::tunnel {

namespace {

std::string how_it_ended(std::optional<int> exit_code) {
    return exit_code ? "код " + std::to_string(*exit_code) : std::string("остановлено сигналом");
}

std::string with_line(std::string text, const std::string& last_line, const char* joint) {
    if (!last_line.empty()) text += joint + last_line;
    return text;
}

}  // namespace

std::string start_exit_text(std::optional<int> exit_code, const std::string& last_line) {
    return with_line("Ядро завершилось при запуске (" + how_it_ended(exit_code) + ")", last_line, ":\n");
}

std::string port_taken_text(const std::string& last_line) {
    return with_line("Ядро не запустилось: порт " + app::kSocksEndpoint + " занят другой программой", last_line, "\n");
}

std::string ready_timeout_text(std::chrono::milliseconds limit, const std::string& last_line) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return with_line("Ядро не открыло порт " + app::kSocksEndpoint + " за " + std::to_string(seconds) + " с", last_line, "\n");
}

std::string core_lost_reason(std::optional<int> exit_code, const std::string& last_line) {
    return with_line("Ядро завершилось само (" + how_it_ended(exit_code) + ")", last_line, ":\n");
}

}  // namespace cn::tunnel

// ---- the full-device mode ----------------------------------------------------
namespace cn::tunnel {

std::string device_missing_text(const std::string& what) {
    return "Режим «Весь трафик» недоступен: не найден " + what;
}

std::string password_cancelled_text() { return "Подключение отменено: пароль администратора не введён"; }

std::string not_authorised_text(const std::string& last_line) {
    return with_line("Нет разрешения на режим «Весь трафик» (pkexec, код 127)", last_line, "\n");
}

std::string helper_refused_text(const std::string& helper_text) {
    return "Помощник режима «Весь трафик» не смог подключить: " + helper_text;
}

std::string helper_exit_text(std::optional<int> exit_code, const std::string& last_line) {
    return with_line("Помощник режима «Весь трафик» завершился (" + how_it_ended(exit_code) + ")", last_line, ":\n");
}

std::string helper_timeout_text(std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return "Помощник режима «Весь трафик» не ответил за " + std::to_string(seconds) + " с";
}

std::string node_unresolved_text(const std::string& host, const std::string& why) {
    return "Не удалось найти адрес сервера " + host + ": " + why;
}

std::string device_core_lost_reason(const std::string& last_line) {
    return with_line("Ядро завершилось само", last_line, ":\n");
}

std::string helper_lost_reason(std::optional<int> exit_code, const std::string& last_line) {
    return with_line("Помощник режима «Весь трафик» завершился (" + how_it_ended(exit_code) + ")", last_line, ":\n");
}

}  // namespace cn::tunnel
