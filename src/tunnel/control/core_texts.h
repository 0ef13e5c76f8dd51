#pragma once
// What the host tells the user about the core, in Russian: why a start
// failed, and why a running tunnel was lost. The core's own last line, when
// it printed one, follows on a line of its own.
#include <chrono>
#include <optional>
#include <string>

namespace cn::tunnel {

// The core exited while the host waited for it to serve.
std::string start_exit_text(std::optional<int> exit_code, const std::string& last_line);
// Another program accepts connections on the core's SOCKS port.
std::string port_taken_text(const std::string& last_line);
// The core kept running but did not serve within `limit`.
std::string ready_timeout_text(std::chrono::milliseconds limit, const std::string& last_line);
// The held core exited by itself (shown after "Соединение потеряно:\n").
std::string core_lost_reason(std::optional<int> exit_code, const std::string& last_line);

}  // namespace cn::tunnel
