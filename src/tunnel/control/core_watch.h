#pragma once
// Follows a running core: keeps its last output lines, notes when it has
// exited (and been reaped), and reports an exit the host did not ask for.
#include <asio/awaitable.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tunnel/control/tunnel.h"

namespace cn::tunnel {

class CoreWatch {
public:
    static constexpr std::size_t kKeptLines = 5;

    void add_line(std::string line);
    void set_exited(std::optional<int> exit_code);
    // The host lets the core go (stop, replacement, failed start): its exit
    // is then no loss.
    void release();

    bool exited() const;
    bool released() const;
    std::optional<int> exit_code() const;
    std::vector<std::string> last_lines() const;
    std::string last_line() const;  // empty when it printed nothing

private:
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    bool exited_ = false;
    bool released_ = false;
    std::optional<int> exit_code_;
};

// Reads `output` until its process has exited, handing each output line to
// `on_line`, then marks `watch` exited with the exit status. Output that can
// no longer be read counts as the end.
asio::awaitable<void> read_until_exit(platform::OutputEvents output, std::shared_ptr<CoreWatch> watch,
                                      std::function<void(platform::OutputEvent&)> on_line);

// Reads the core's output until it has exited, each line also into `log`
// (when given) with `secrets` hidden. If the host had not released it and
// still holds it, takes the lock, drops the handle, switches the proxy off
// and calls state.on_core_lost.
asio::awaitable<void> follow_core(platform::OutputEvents output, std::shared_ptr<CoreWatch> watch, VpnState& state,
                                  std::shared_ptr<CoreLog> log = nullptr, std::vector<std::string> secrets = {});

// Polls, with back-off, until the core has exited or `limit` has passed.
asio::awaitable<bool> wait_exited(const CoreWatch& watch, std::chrono::milliseconds limit);

// Releases the watch, kills the process and waits (bounded) until it is
// gone, so a next core never races it for the port.
asio::awaitable<void> end_core(platform::ProcessHandle& process, CoreWatch& watch);

}  // namespace cn::tunnel
