#include "tunnel/control/core_watch.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "tunnel/control/core_log.h"
#include "tunnel/control/core_log_scrub.h"
#include "tunnel/control/core_texts.h"

namespace cn::tunnel {

namespace {
// A killed core is normally reaped within a few ms; the bound only keeps a
// stuck one from holding the lock for ever.
constexpr auto kExitWait = std::chrono::seconds(3);
}  // namespace

void CoreWatch::add_line(std::string line) {
    if (line.empty()) return;
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    if (lines_.size() > kKeptLines) lines_.pop_front();
}

void CoreWatch::set_exited(std::optional<int> exit_code) {
    std::lock_guard lock(mutex_);
    exited_ = true;
    exit_code_ = exit_code;
}

void CoreWatch::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
}

bool CoreWatch::exited() const {
    std::lock_guard lock(mutex_);
    return exited_;
}

bool CoreWatch::released() const {
    std::lock_guard lock(mutex_);
    return released_;
}

std::optional<int> CoreWatch::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

std::vector<std::string> CoreWatch::last_lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

std::string CoreWatch::last_line() const {
    std::lock_guard lock(mutex_);
    return lines_.empty() ? std::string() : lines_.back();
}

asio::awaitable<void> read_until_exit(platform::OutputEvents output, std::shared_ptr<CoreWatch> watch,
                                      std::function<void(platform::OutputEvent&)> on_line) {
    std::optional<int> exit_code;
    try {
        while (auto event = co_await output.next()) {
            if (event->kind == platform::OutputEvent::Kind::terminated) exit_code = event->exit_code;
            else if (event->kind != platform::OutputEvent::Kind::error) on_line(*event);
        }
    } catch (const std::exception&) {
        // The output can no longer be read: treat it as the end.
    }
    watch->set_exited(exit_code);
}

asio::awaitable<void> follow_core(platform::OutputEvents output, std::shared_ptr<CoreWatch> watch, VpnState& state,
                                  std::shared_ptr<CoreLog> log, std::vector<std::string> secrets) {
    co_await read_until_exit(std::move(output), watch, [&](platform::OutputEvent& line) {
        if (log) log->write_line(scrub_core_line(line.text, secrets));
        watch->add_line(std::move(line.text));
    });
    const auto exit_code = watch->exit_code();
    if (watch->released()) co_return;

    auto core = co_await state.core_process.lock();
    if (!*core || (*core)->watch != watch) co_return;
    core->reset();
    (void)disable_system_proxy();  // a failure is reported on its line
    CoreLoss loss{exit_code, watch->last_lines(), core_lost_reason(exit_code, watch->last_line())};
    if (state.on_core_lost) state.on_core_lost(loss);
}

asio::awaitable<bool> wait_exited(const CoreWatch& watch, std::chrono::milliseconds limit) {
    constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto end = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    while (!watch.exited()) {
        if (std::chrono::steady_clock::now() >= end) co_return false;
        timer.expires_after(pause);
        co_await timer.async_wait(use_tuple);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
    co_return true;
}

asio::awaitable<void> end_core(platform::ProcessHandle& process, CoreWatch& watch) {
    watch.release();
    process.kill();
    co_await wait_exited(watch, kExitWait);
}

}  // namespace cn::tunnel
