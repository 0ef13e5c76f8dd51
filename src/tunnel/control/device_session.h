#pragma once
// The full-device tunnel from the host's side: the privileged helper,
// started through pkexec, runs the core; the host holds the helper's pipes.
// Its standard input closing is the helper's signal to take everything down.
#include <asio/awaitable.hpp>

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tunnel/control/tunnel.h"

namespace cn::tunnel {

// The helper's program name, beside the host's executable.
inline constexpr const char* kDeviceHelperName = "corvanenet-device-helper";

// The helper's one-line answers ("ready", "error TEXT", "lost blocked",
// "lost open", "stopped") as they come, and how it was started.
class HelperWatch {
public:
    HelperWatch(std::filesystem::path pkexec, std::filesystem::path helper)
        : pkexec_(std::move(pkexec)), helper_(std::move(helper)) {}

    void add_answer(std::string line);
    std::vector<std::string> answers() const;
    bool said(const std::string& answer) const;

    const std::filesystem::path& pkexec() const { return pkexec_; }
    const std::filesystem::path& helper() const { return helper_; }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> answers_;
    const std::filesystem::path pkexec_;
    const std::filesystem::path helper_;
};

// Ends a held device session: its pipe is closed and the helper is waited
// for (bounded) while it takes everything down. When the helper itself is
// gone, a new one is started with a stop request to remove what it left.
asio::awaitable<void> end_device_session(HeldCore& held);

// Ends the held core (in device mode: the helper's session as above), waits
// until it is gone, and drops the handle.
asio::awaitable<void> end_held(std::optional<HeldCore>& core);

// Before a start in either mode: ends whatever is held, and switches the
// proxy off if the held tunnel had switched it on (a failure is reported on
// its line; the new start decides what comes next).
asio::awaitable<void> end_held_for_new_start(std::optional<HeldCore>& core);

}  // namespace cn::tunnel
