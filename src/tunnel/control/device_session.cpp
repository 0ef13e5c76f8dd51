// start_device_vpn and the helper's session: started through pkexec, one
// request on its standard input, its answers on standard output, the core's
// log on standard error.
#include "tunnel/control/device_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

#include "tunnel/config/core_config.h"
#include "tunnel/config/share_link.h"
#include "tunnel/control/core_texts.h"
#include "tunnel/control/core_watch.h"
#include "tunnel/device/device_request.h"

namespace cn::tunnel {

namespace device = cn::tunnel::device;

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
// The first answer may wait for the administrator's password.
constexpr auto kAnswerLimit = std::chrono::minutes(5);
// Taking everything down is some twenty `ip` runs and one nftables batch;
// the bound only keeps a stuck helper from holding the lock for ever.
constexpr auto kTakeDownLimit = std::chrono::seconds(60);

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool is_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Polls until the helper has answered or exited, each pause a twentieth of
// the time waited so far (1-20 ms): the answer is seen at most 5% late, and
// a password dialog is not polled fast.
asio::awaitable<bool> wait_answer_or_exit(const HelperWatch& helper, const CoreWatch& watch,
                                          std::chrono::milliseconds limit) {
    using namespace std::chrono;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto start = steady_clock::now();
    while (helper.answers().empty() && !watch.exited()) {
        const auto waited = steady_clock::now() - start;
        if (waited >= limit) co_return false;
        timer.expires_after(std::clamp(duration_cast<milliseconds>(waited / 20), milliseconds(1), milliseconds(20)));
        co_await timer.async_wait(use_tuple);
    }
    co_return true;
}

// The node as an address: a literal as it is, a name through the resolver
// (before anything of ours is in the way).
asio::awaitable<cn::Result<std::string>> node_address(const std::string& host) {
    if (auto literal = device::canonical_address(host)) co_return literal.value();
    asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [ec, found] = co_await resolver.async_resolve(host, "", use_tuple);
    if (ec) co_return cn::Error{node_unresolved_text(host, ec.message())};
    for (const auto& entry : found) co_return entry.endpoint().address().to_string();
    co_return cn::Error{node_unresolved_text(host, "нет адресов")};
}

// A loss the helper reported: with the kill switch the session stays held
// (blocked); without, it is dropped and the helper told to end.
asio::awaitable<void> report_loss(std::shared_ptr<CoreWatch> watch, VpnState& state, bool blocked) {
    auto core = co_await state.core_process.lock();
    if (watch->released() || !*core || (*core)->watch != watch || (*core)->blocked) co_return;
    CoreLoss loss{std::nullopt, watch->last_lines(), device_core_lost_reason(watch->last_line()), blocked};
    if (blocked) {
        (*core)->blocked = true;
    } else {
        watch->release();
        (*core)->process.close_input();  // it has taken everything down already
        core->reset();
    }
    if (state.on_core_lost) state.on_core_lost(loss);
}

// The helper answers on standard output and passes its core's log on
// standard error.
void take_helper_line(platform::OutputEvent& line, CoreWatch& watch, HelperWatch& helper) {
    if (line.kind == platform::OutputEvent::Kind::stdout_line) helper.add_answer(line.text);
    else watch.add_line(std::move(line.text));
}

// Reads the helper's output until it has exited; reports a loss the host
// did not ask for.
asio::awaitable<void> follow_helper(platform::OutputEvents output, std::shared_ptr<CoreWatch> watch,
                                    std::shared_ptr<HelperWatch> helper, VpnState& state) {
    auto io = co_await asio::this_coro::executor;
    co_await read_until_exit(std::move(output), watch, [&](platform::OutputEvent& line) {
        take_helper_line(line, *watch, *helper);
        if (line.kind == platform::OutputEvent::Kind::stdout_line &&
            (line.text == "lost blocked" || line.text == "lost open"))
            asio::co_spawn(io, report_loss(watch, state, line.text == "lost blocked"), asio::detached);
    });
    const auto exit_code = watch->exit_code();
    if (watch->released()) co_return;

    auto core = co_await state.core_process.lock();
    if (watch->released() || !*core || (*core)->watch != watch) co_return;
    const bool reported = (*core)->blocked;
    if (helper->said("stopped")) {
        // It took everything down by itself (asked to end by the system).
        core->reset();
    } else {
        // Killed: its rules and unreachable routes still hold, so nothing
        // leaves until the user disconnects or connects again.
        (*core)->helper_gone = true;
        (*core)->blocked = true;
    }
    if (reported) co_return;
    CoreLoss loss{exit_code, watch->last_lines(), helper_lost_reason(exit_code, watch->last_line()),
                  *core && (*core)->blocked};
    if (state.on_core_lost) state.on_core_lost(loss);
}

struct Started {
    platform::SideProcess process;
    std::shared_ptr<CoreWatch> watch;
    std::shared_ptr<HelperWatch> helper;
};

cn::Result<Started> start_helper(const asio::any_io_executor& io, const std::filesystem::path& pkexec,
                                 const std::filesystem::path& helper_path, const std::string& request) {
    if (!is_file(pkexec)) return cn::Error{device_missing_text("pkexec (" + pkexec.string() + ")")};
    if (!is_file(helper_path)) return cn::Error{device_missing_text("помощник " + helper_path.string())};
    auto started = platform::start_side_process(io, pkexec, {helper_path.string()});
    if (!started) return cn::Error{started.error()};
    Started out{std::move(started).value(), std::make_shared<CoreWatch>(),
                std::make_shared<HelperWatch>(pkexec, helper_path)};
    // A helper that ended at once (pkexec refused) has closed its end; its
    // exit says why, so a failed write is no error of its own.
    (void)out.process.handle.write_input(request);
    return out;
}

// Starts a helper with a stop request and waits until it has ended.
asio::awaitable<void> run_helper_stop(const HelperWatch& from) {
    auto io = co_await asio::this_coro::executor;
    device::DeviceRequest stop;
    stop.action = device::Action::stop;
    auto started = start_helper(io, from.pkexec(), from.helper(), device::write_request(stop));
    if (!started) co_return;
    auto [process, watch, helper] = std::move(started).value();
    process.handle.close_input();
    // The reading may outlive this wait: it holds what it writes to.
    asio::co_spawn(io,
                   read_until_exit(std::move(process.output), watch,
                                   [watch, helper](platform::OutputEvent& line) {
                                       take_helper_line(line, *watch, *helper);
                                   }),
                   asio::detached);
    co_await wait_exited(*watch, kTakeDownLimit);
}

}  // namespace

void HelperWatch::add_answer(std::string line) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(line));
}

std::vector<std::string> HelperWatch::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

bool HelperWatch::said(const std::string& answer) const {
    std::lock_guard lock(mutex_);
    return std::find(answers_.begin(), answers_.end(), answer) != answers_.end();
}

asio::awaitable<void> end_device_session(HeldCore& held) {
    held.watch->release();
    held.process.close_input();
    if (held.helper_gone) {
        co_await run_helper_stop(*held.helper);
        co_return;
    }
    co_await wait_exited(*held.watch, kTakeDownLimit);
}

asio::awaitable<cn::Result<std::string>> start_device_vpn(TunnelEnv env, VpnState& state, std::string vless_link,
                                                          NodeId node_id, DeviceOptions options) {
    auto core = co_await state.core_process.lock();
    co_await end_held_for_new_start(*core);

    // The same checks as the proxy mode's, so both refuse the same links.
    if (auto config = build_core_config(vless_link); !config) co_return cn::Error{config.error()};
    auto link = parse_share_link(vless_link);
    if (!link) co_return cn::Error{link.error()};
    auto node = co_await node_address(link.value().address);
    if (!node) co_return cn::Error{node.error()};

    device::DeviceRequest request;
    request.user = static_cast<std::uint32_t>(::getuid());
    request.node = node.value();
    request.port = link.value().port;
    request.kill_switch = options.kill_switch;
    request.lan_allowed = options.lan_allowed;
    request.link = vless_link;

    auto io = co_await asio::this_coro::executor;
    const std::int64_t since = now_ms();
    auto started = start_helper(io, env.pkexec, env.executable_folder / kDeviceHelperName,
                                device::write_request(request));
    if (!started) co_return cn::Error{started.error()};
    auto [process, watch, helper] = std::move(started).value();
    asio::co_spawn(io, follow_helper(std::move(process.output), watch, helper, state), asio::detached);

    const bool answered = co_await wait_answer_or_exit(*helper, *watch, kAnswerLimit);
    const auto answers = helper->answers();
    if (answered && !answers.empty() && answers.front() == "ready") {
        HeldCore held{std::move(process.handle), watch, since, std::move(node_id)};
        held.mode = TunnelMode::device;
        held.helper = helper;
        held.kill_switch = options.kill_switch;
        core->emplace(std::move(held));
        co_return std::string("VPN Started");
    }

    // Whatever it got to set up, it takes down when its pipe closes.
    watch->release();
    process.handle.close_input();
    co_await wait_exited(*watch, kTakeDownLimit);
    if (!answered) co_return cn::Error{helper_timeout_text(kAnswerLimit)};
    if (!answers.empty() && answers.front().rfind("error ", 0) == 0)
        co_return cn::Error{helper_refused_text(answers.front().substr(6))};
    const auto code = watch->exit_code();
    if (code == 126) co_return cn::Error{password_cancelled_text()};
    if (code == 127) co_return cn::Error{not_authorised_text(watch->last_line())};
    co_return cn::Error{helper_exit_text(code, watch->last_line())};
}

}  // namespace cn::tunnel
