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

// ---- the full-device mode ("Весь трафик") ----------------------------------
namespace cn::tunnel {

// pkexec or the helper is not installed where the host looks (`what`
// names it with its path).
std::string device_missing_text(const std::string& what);
// pkexec's 126: the user closed the password dialog.
std::string password_cancelled_text();
// pkexec's 127: not authorised, or the authorisation failed.
std::string not_authorised_text(const std::string& last_line);
// The helper refused or its setup failed: its own "error" text.
std::string helper_refused_text(const std::string& helper_text);
// The helper ended without an answer.
std::string helper_exit_text(std::optional<int> exit_code, const std::string& last_line);
// No answer in `limit` (the password dialog included).
std::string helper_timeout_text(std::chrono::milliseconds limit);
// The server's name did not resolve to an address.
std::string node_unresolved_text(const std::string& host, const std::string& why);
// The helper reported its core gone (it knows no exit status).
std::string device_core_lost_reason(const std::string& last_line);
// The helper (not only its core) went while the tunnel was up.
std::string helper_lost_reason(std::optional<int> exit_code, const std::string& last_line);

}  // namespace cn::tunnel
