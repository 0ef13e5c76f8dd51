// corvanenet-device-helper: started by pkexec, it reads one request from the
// user's host on standard input, sets up the full-device tunnel with its kill
// switch, answers one line on standard output ("ready", "error TEXT", later
// "lost TEXT" or "stopped") and takes everything down when the host closes
// its end, sends a stop, or the helper is asked to end.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "helper/caller.h"
#include "helper/core_process.h"
#include "helper/firewall.h"
#include "helper/ip_run.h"
#include "helper/loopback_port.h"
#include "tunnel/device/device_plan.h"
#include "tunnel/device/ip_batch.h"
#include "tunnel/device/proc_net.h"
#include "tunnel/device/device_request.h"

namespace fs = std::filesystem;
namespace device = cn::tunnel::device;

namespace {

void answer(const std::string& line) {
    std::string out = line + "\n";
    (void)!::write(1, out.data(), out.size());
}

// Everything of ours, removed by name; missing pieces are fine.
void take_down() {
    (void)cn::helper::run_ip_batches(device::ip_batches(device::cleanup_commands()), true);
    (void)cn::helper::run_nft(device::firewall_delete());
}

// Reads up to the empty line that ends one request; EOF or too much is an error.
cn::Result<std::string> read_request(std::string& buffer) {
    for (;;) {
        auto end = buffer.find("\n\n");
        if (end != std::string::npos) {
            std::string text = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            return text;
        }
        if (buffer.size() > device::kMaxRequestBytes) return cn::Error{"malformed request: too long"};
        char chunk[1024];
        ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return cn::Error{"the host closed its end"};
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool device_up() {
    std::FILE* f = std::fopen(("/sys/class/net/" + std::string(device::kDeviceName) + "/flags").c_str(), "r");
    if (!f) return false;
    unsigned flags = 0;
    bool ok = std::fscanf(f, "%x", &flags) == 1;
    std::fclose(f);
    return ok && (flags & 0x1);
}

// The kernel's link events, to wake on the core's device coming up; -1
// where they cannot be had (then the wait polls).
int link_events() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class DeviceWait { up, core_ended, too_long };

// Until the core's device is up or the core has ended; `limit_ms` is an
// upper bound only.
DeviceWait wait_device_up(const cn::helper::CoreProcess& core, int limit_ms) {
    const int events = link_events();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    DeviceWait result = DeviceWait::too_long;
    for (;;) {
        if (device_up()) {  // checked after subscribing: no event is missed
            result = DeviceWait::up;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fds[2] = {{core.pidfd, POLLIN, 0}, {events, POLLIN, 0}};
        const int timeout = events < 0 ? 10 : static_cast<int>(left.count());
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            result = DeviceWait::core_ended;
            break;
        }
        char drain[8192];
        while (events >= 0 && ::recv(events, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
    }
    if (events >= 0) ::close(events);
    return result;
}

std::string file_text(const char* path) {
    std::string text;
    if (std::FILE* f = std::fopen(path, "r")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

// The core brings its device up before its listeners start: "ready" waits
// for them too, or the first redirected connection could be refused.
bool core_listens(const device::Redirect& redirect) {
    return device::listens_on(file_text("/proc/net/tcp"), redirect.port) &&
           (!redirect.ipv6 || device::listens_on(file_text("/proc/net/tcp6"), redirect.port));
}

// There is no event for a listen: polled, 2 ms apart; `limit_ms` is an
// upper bound only.
DeviceWait wait_core_listens(const cn::helper::CoreProcess& core, const device::Redirect& redirect, int limit_ms) {
    for (int waited_ms = 0; !core_listens(redirect); waited_ms += 2) {
        pollfd fd{core.pidfd, POLLIN, 0};
        if (::poll(&fd, 1, 2) > 0) return DeviceWait::core_ended;
        if (waited_ms > limit_ms) return DeviceWait::too_long;
    }
    return DeviceWait::up;
}

// The failure a start-up wait ended in, if it did not end with the thing up.
std::optional<std::string> wait_failure(DeviceWait result, const char* core_ended, const char* too_long) {
    switch (result) {
    case DeviceWait::up:
        return std::nullopt;
    case DeviceWait::core_ended:
        return core_ended;
    case DeviceWait::too_long:
        break;
    }
    return too_long;
}

int fail(cn::helper::CoreProcess& core, const std::string& text) {
    cn::helper::stop_core(core);
    take_down();
    answer("error " + text);
    return 1;
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, s);
    ::sigprocmask(SIG_BLOCK, &ending, nullptr);
    const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC);

    auto authorised = cn::helper::authorised_user(std::getenv("PKEXEC_UID"));
    if (!authorised) {
        answer("error " + authorised.error());
        return 2;
    }
    std::string buffer;
    auto text = read_request(buffer);
    if (!text) {
        answer("error " + text.error());
        return 2;
    }
    auto request = device::parse_request(text.value());
    if (!request) {
        answer("error " + request.error());
        return 2;
    }
    if (request.value().action == device::Action::stop) {
        take_down();
        answer("stopped");
        return 0;
    }
    const auto& r = request.value();
    auto allowed = cn::helper::check_caller(authorised.value(), r.user, cn::helper::process_uid(::getppid()));
    if (!allowed) {
        answer("error " + allowed.error());
        return 2;
    }
    const passwd* pw = ::getpwuid(r.user);
    const gid_t gid = pw ? pw->pw_gid : static_cast<gid_t>(r.user);
    const auto xray = fs::read_symlink("/proc/self/exe").parent_path() / "xray";
    auto link = cn::tunnel::parse_share_link(r.link);  // validated above

    cn::helper::CoreProcess core;
    take_down();  // whatever a crashed run left, before anything else
    auto redirect = cn::helper::free_loopback_port();
    if (!redirect) return fail(core, redirect.error());
    // The core takes a while to start; the table and the rules go in
    // meanwhile. Nothing is routed into its device before they are all in.
    auto started = cn::helper::start_core(xray.string(), r.user, gid,
                                          device::device_core_config(link.value(), r.node, redirect.value()));
    if (!started) return fail(core, started.error());
    core = started.value();
    if (auto fw = cn::helper::run_nft(device::firewall_ruleset(r, redirect.value())); !fw) return fail(core, fw.error());
    if (auto done = cn::helper::run_ip_batches(device::ip_batches(device::rule_commands(r)), false); !done)
        return fail(core, done.error());
    // The core opens the device and brings it up.
    if (auto failed = wait_failure(wait_device_up(core, 120000), "the core ended before its device came up",
                                   "the core's device did not come up"))
        return fail(core, *failed);
    if (auto done = cn::helper::run_ip_batches(device::ip_batches(device::device_route_commands()), false); !done)
        return fail(core, done.error());
    // Its listeners start meanwhile.
    if (auto failed = wait_failure(wait_core_listens(core, redirect.value(), 120000),
                                   "the core ended before it listened for redirected connections",
                                   "the core did not listen for redirected connections"))
        return fail(core, *failed);
    answer("ready");

    bool lost = false;
    for (;;) {
        pollfd fds[3] = {{0, POLLIN, 0}, {signals, POLLIN, 0}, {lost ? -1 : core.pidfd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (fds[2].revents) {
            lost = true;
            cn::helper::stop_core(core);  // reaps it
            if (r.kill_switch) (void)cn::helper::hold_loopback_port(redirect.value());  // held until we exit
            if (!r.kill_switch) take_down();
            answer(r.kill_switch ? "lost blocked" : "lost open");
            continue;
        }
        if (fds[0].revents) {
            char chunk[1024];
            ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the host went
            buffer.append(chunk, static_cast<std::size_t>(n));
            if (buffer.find("\n\n") == std::string::npos && buffer.size() <= device::kMaxRequestBytes) continue;
            auto next = read_request(buffer);
            auto stop = next ? device::parse_request(next.value()) : cn::Result<device::DeviceRequest>(cn::Error{next.error()});
            if (!stop || stop.value().action != device::Action::stop)
                answer("error " + (stop ? std::string("only a stop is taken now") : stop.error()));
            cn::helper::stop_core(core);
            take_down();
            answer("stopped");
            return 0;
        }
    }
    cn::helper::stop_core(core);
    take_down();
    answer("stopped");
    return 0;
}
