#pragma once
// The test fixture of the tunnel commands (start_vpn, stop_vpn, vpn_status,
// terminate_held_core, tunnel_check) with real child processes and sockets,
// the core test double as the core, and the platform's real proxy settings:
// the rows both platforms run (tunnel_commands_contract.cpp) and each
// platform's own rows derive from it.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../support/core_double_settings.h"
#include "../support/socks_probe.h"
#include "../support/stdout_capture.h"
#include "../support/temp_dir.h"
#include "../tunnel/task_support.h"
#include "platform_fixture.h"
#include "tunnel/control/core_watch.h"
#include "tunnel/control/tunnel.h"
#include "tunnel_commands_fixture.h"

namespace cn::test {

// A link the real core accepts (a valid user id and REALITY key).
inline const std::string kLink =
    "vless://2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d@127.0.0.1:443?sni=example.com"
    "&pbk=rsuMuhFfOSXp6BzBvZQj1Q6zARBn8APCQ3FVzcaIf34&sid=0123abcd&fp=chrome#test";

inline asio::awaitable<long> held_pid(tunnel::VpnState& state) {
    auto core = co_await state.core_process.lock();
    co_return *core ? static_cast<long>((*core)->process.id()) : -1L;
}

// Test cleanup only: ends a core left running without printing anything,
// and waits until it is gone (the next test's core needs the port).
inline asio::awaitable<void> kill_held(tunnel::VpnState& state) {
    auto core = co_await state.core_process.lock();
    if (*core) co_await tunnel::end_core((*core)->process, *(*core)->watch);
    core->reset();
}

using HeldGuard = tunnel::AsyncMutex<std::optional<tunnel::HeldCore>>::Guard;
inline asio::awaitable<void> take(tunnel::VpnState& state, std::optional<HeldGuard>& out) {
    out.emplace(co_await state.core_process.lock());
}

// Returns once every handler queued on the one-worker runtime before this
// call has run.
inline void drained(tunnel::Runtime& single) {
    std::promise<void> marker;
    asio::post(single.executor(), [&marker] { marker.set_value(); });
    marker.get_future().wait();
}

// Another program serving SOCKS5 on 127.0.0.1:10808: the double, started
// outside the host's control.
struct SocksHolder {
    asio::io_context io;
    std::optional<platform::SideProcess> process;
    explicit SocksHolder(const std::filesystem::path& record) {
        const auto folder = record.parent_path() / "other";
        set_core_double(folder, "CN_CORE_DOUBLE_LISTEN", "10808");
        set_core_double(folder, "CN_CORE_DOUBLE_RECORD", fixture::utf8(record));
        auto started = platform::start_side_process(io.get_executor(), fixture::core_double(),
                                                    {"run", "-c", fixture::utf8(folder / "config.json")});
        EXPECT_TRUE(started) << started.error();
        if (started) process.emplace(std::move(started).value());
    }
    ~SocksHolder() {
        if (!process) return;
        process->handle.kill();
        EXPECT_TRUE(wait_until([] { return socks_handshake() != "ok"; }));
    }
};

class TunnelCommandsBase : public ::testing::Test {
protected:
    void SetUp() override {
        commands::prepare();
        std::filesystem::create_directories(bin());
        std::filesystem::copy_file(fixture::core_double(), core_path());
        env_ = {dir_.path() / "data", bin()};
        double_set("CN_CORE_DOUBLE_RECORD", fixture::utf8(record()));
    }
    void TearDown() override {
        run_task(runtime_.executor(), kill_held(state_));
        // A row that ended with its core held left our proxy on and the
        // user's settings saved, which the next row's start would keep as
        // the user's: put them back, as the host does when it goes.
        tunnel::disable_system_proxy_silently();
    }

    std::filesystem::path bin() const { return dir_.path() / "bin"; }
    std::filesystem::path core_path() const { return bin() / (std::string("xray") + fixture::kExecutableSuffix); }
    std::filesystem::path record() const { return dir_.path() / "record"; }
    std::filesystem::path config_path() const { return env_.data_folder / "config.json"; }
    // The double's settings reach it beside its config, in the data folder.
    void double_set(const char* name, const std::string& value) { set_core_double(env_.data_folder, name, value); }
    void double_unset(const char* name) { set_core_double(env_.data_folder, name, std::nullopt); }

    cn::Result<std::string> start(const std::string& link) {
        return run_task(runtime_.executor(), tunnel::start_vpn(env_, state_, link));
    }
    // A start that has to go through; a failure carries the start's own text.
    ::testing::AssertionResult started(const std::string& link) {
        auto result = start(link);
        if (result) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the start failed: " << result.error();
    }
    // The answer, or "error: " and the failure text.
    std::string stop() {
        auto stopped = run_task(runtime_.executor(), tunnel::stop_vpn(state_));
        return stopped ? stopped.value() : "error: " + stopped.error();
    }
    long pid() { return run_task(runtime_.executor(), held_pid(state_)); }

    // The record the double wrote when it started; removed so the next start
    // writes a fresh one.
    std::string take_record() {
        EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(record()); })) << "the core never started";
        auto text = read_file(record());
        std::filesystem::remove(record());
        return text;
    }
    static long recorded_pid(const std::string& recorded) {
        return std::atol(recorded.c_str() + recorded.find('=') + 1);
    }

    static bool running(long pid) { return !fixture::process_ended(pid); }
    // Ended and reaped, with no waiting.
    static bool reaped(long pid) { return fixture::process_reaped(pid); }
    static bool gone(long pid) {
        return wait_until([&] { return fixture::process_reaped(pid); });
    }

    // One start, with the double in some modes and maybe something else on
    // the core's port: the answer, and the proxy and the core after it.
    struct StartCase {
        enum class Holder { none, silent, socks };
        const char* name;
        std::vector<std::pair<const char*, const char*>> modes;
        Holder holder;
        std::string result;
        // The double's lines on its two pipes, back to back, may be read in
        // either order: the answer names the one read last.
        std::string or_result = {};
    };
    void expect_start_outcome(const StartCase& c) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<void> silent;
        std::optional<SocksHolder> socks;
        if (c.holder == StartCase::Holder::silent) {
            silent = commands::hold_core_port_silently();
            ASSERT_TRUE(silent);
        }
        if (c.holder == StartCase::Holder::socks) {
            socks.emplace(dir_.path() / "other.record");
            ASSERT_TRUE(wait_until([] { return socks_handshake() == "ok"; }));
        }
        for (auto [key, value] : c.modes) double_set(key, value);
        commands::arrange_users_own();
        const std::string users_own = commands::proxy_view();
        cn::Result<std::string> result = cn::Error{""};
        std::string out_text;
        {
            StdoutCapture out;
            result = start(kLink);
            out_text = out.text();
        }
        for (auto [key, value] : c.modes) double_unset(key);
        const std::string got = result ? result.value() : result.error();
        if (c.or_result.empty()) EXPECT_EQ(got, c.result);
        else EXPECT_TRUE(got == c.result || got == c.or_result) << got;
        const long core = recorded_pid(take_record());
        if (result) {
            EXPECT_EQ(out_text, commands::kOnLine);
            EXPECT_EQ(commands::proxy_view(), commands::ours_view());
            EXPECT_EQ(pid(), core);
            EXPECT_TRUE(running(core));
            EXPECT_EQ(socks_handshake(), "ok");
            EXPECT_EQ(stop(), "VPN Stopped");
            EXPECT_TRUE(reaped(core)) << "the stop waits for the core to end";
        } else {
            EXPECT_EQ(out_text, "");
            EXPECT_EQ(commands::proxy_view(), users_own);  // as it was
            EXPECT_EQ(pid(), -1);
            // Gone and reaped by the time the answer came.
            EXPECT_TRUE(reaped(core)) << "core " << core << " left behind";
        }
    }

    TempDir dir_;
    tunnel::VpnState state_;
    tunnel::Runtime runtime_;
    tunnel::TunnelEnv env_;
};

// The same, with every loss of the core recorded.
class CoreLostBase : public TunnelCommandsBase {
protected:
    void SetUp() override {
        TunnelCommandsBase::SetUp();
        state_.on_core_lost = [this](const tunnel::CoreLoss& loss) {
            std::lock_guard lock(mutex_);
            losses_.push_back(loss);
        };
    }
    std::vector<tunnel::CoreLoss> losses() {
        std::lock_guard lock(mutex_);
        return losses_;
    }

    struct Loss {
        const char* name;
        // Ends the core from outside; none: it exits by itself with 9.
        std::function<void(long core)> end;
        std::optional<int> code;
        std::vector<std::string> lines;  // in either order (two pipes)
        std::string reason;              // the line read last follows
    };
    // The core goes: the proxy is the user's own again before the loss is
    // reported, once, and the command state holds no core.
    void expect_reported(const Loss& c) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex_);
            losses_.clear();
        }
        double_set("CN_CORE_DOUBLE_SAY", "bye");
        if (!c.end) {
            double_set("CN_CORE_DOUBLE_EXIT", "9");
            double_set("CN_CORE_DOUBLE_EXIT_AFTER", "3000");
        }
        // The user's own setting, which the loss must give back.
        commands::arrange_users_own();
        const std::string users_own = commands::proxy_view();
        ASSERT_TRUE(started(kLink));
        double_unset("CN_CORE_DOUBLE_SAY");
        double_unset("CN_CORE_DOUBLE_EXIT");
        double_unset("CN_CORE_DOUBLE_EXIT_AFTER");
        const long core = pid();
        take_record();
        ASSERT_EQ(commands::proxy_view(), commands::ours_view());
        StdoutCapture out;
        if (c.end) c.end(core);
        ASSERT_TRUE(wait_until([&] { return !losses().empty(); }));
        // The report comes after the user's own proxy setting is back.
        EXPECT_EQ(commands::proxy_view(), users_own);
        EXPECT_EQ(out.text(), commands::kOffLine);
        auto got = losses();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].exit_code, c.code);
        // The double writes one line to each pipe back to back: either may
        // be read first, and the reason names the one read last.
        auto lines = got[0].lines;
        std::sort(lines.begin(), lines.end());
        auto expected = c.lines;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected);
        ASSERT_FALSE(got[0].lines.empty());
        EXPECT_EQ(got[0].reason, c.reason + got[0].lines.back());
        EXPECT_EQ(pid(), -1);
        EXPECT_FALSE(run_task(runtime_.executor(), tunnel::vpn_status(state_)).running);
        EXPECT_TRUE(reaped(core));
        EXPECT_EQ(stop(), "Already stopped");
    }

    std::mutex mutex_;
    std::vector<tunnel::CoreLoss> losses_;
};

}  // namespace cn::test
