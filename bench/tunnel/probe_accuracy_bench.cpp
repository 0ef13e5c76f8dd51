// Probe accuracy under a known network delay. Runs as root: it makes a
// network namespace of its own (loopback only), holds every SYN-ACK there for
// a fixed delay (an NFQUEUE rule and a delayer thread in this process, since
// this kernel has no netem), and fires many probes at once at a loopback
// listener. The handshake then takes the delay plus the host's own cost; the
// figures are (measured - delay). Usage: bench_probe_accuracy [probes] [delay_ms]
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

extern "C" {
#include <libnetfilter_queue/libnetfilter_queue.h>
}

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/probe/ping_server.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kQueue = 7;
constexpr std::uint16_t kDelayedPort = 4433;  // SYN-ACKs from here are held
constexpr std::uint16_t kDirectPort = 4434;   // the same without the delay

int threads_now() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// Holds each queued packet for `delay`, then lets it through.
class Delayer {
public:
    explicit Delayer(std::chrono::milliseconds delay) : delay_(delay) {
        handle_ = nfq_open();
        if (!handle_) return;
        nfq_unbind_pf(handle_, AF_INET);
        nfq_bind_pf(handle_, AF_INET);
        queue_ = nfq_create_queue(handle_, kQueue, &Delayer::on_packet, this);
        if (!queue_) return;
        nfq_set_mode(queue_, NFQNL_COPY_META, 0);
        nfq_set_queue_maxlen(queue_, 8192);
        nfnl_rcvbufsiz(nfq_nfnlh(handle_), 8 << 20);
        thread_ = std::thread([this] { run(); });
    }
    ~Delayer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (queue_) nfq_destroy_queue(queue_);
        if (handle_) nfq_close(handle_);
    }
    bool ok() const { return thread_.joinable(); }
    int held() const { return held_; }

private:
    static int on_packet(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* self) {
        auto* d = static_cast<Delayer*>(self);
        auto* header = nfq_get_msg_packet_hdr(data);
        if (header) d->pending_.push_back({ntohl(header->packet_id), Clock::now() + d->delay_});
        ++d->held_;
        return 0;
    }

    void run() {
        int fd = nfq_fd(handle_);
        char buffer[65536];
        while (!stop_) {
            int wait_ms = 5;
            if (!pending_.empty()) {
                auto due = std::chrono::duration_cast<std::chrono::milliseconds>(pending_.front().due - Clock::now());
                wait_ms = std::clamp<int>(static_cast<int>(due.count()), 0, 5);
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, wait_ms) > 0) {
                // Take every packet waiting, so each is stamped when it came.
                ssize_t n;
                while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                    nfq_handle_packet(handle_, buffer, static_cast<int>(n));
            }
            auto now = Clock::now();
            while (!pending_.empty() && pending_.front().due <= now) {
                nfq_set_verdict(queue_, pending_.front().id, NF_ACCEPT, 0, nullptr);
                pending_.pop_front();
            }
        }
    }

    struct Held {
        std::uint32_t id;
        Clock::time_point due;
    };
    std::chrono::milliseconds delay_;
    nfq_handle* handle_ = nullptr;
    nfq_q_handle* queue_ = nullptr;
    std::deque<Held> pending_;
    std::atomic<bool> stop_{false};
    std::atomic<int> held_{0};
    std::thread thread_;
};

asio::awaitable<void> probe_into(cn::tunnel::Runtime& rt, std::uint16_t port, std::promise<cn::Result<std::int64_t>>& out) {
    out.set_value(co_await cn::tunnel::ping_server(rt, "127.0.0.1", port));
}

}  // namespace

int main(int argc, char** argv) {
    const int probes = argc > 1 ? std::atoi(argv[1]) : 500;
    const auto delay = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 50);
    if (::geteuid() != 0) {
        std::puts("bench_probe_accuracy: needs root (a network namespace, iptables and NFQUEUE); nothing measured");
        return 1;
    }
    const std::string ns = "cn-bench-" + std::to_string(::getpid());
    const std::string setup = "ip netns add " + ns + " && ip -n " + ns + " link set lo up && ip netns exec " + ns +
                              " iptables -A OUTPUT -p tcp --sport " + std::to_string(kDelayedPort) +
                              " --tcp-flags SYN,ACK SYN,ACK -j NFQUEUE --queue-num " + std::to_string(kQueue);
    if (std::system(setup.c_str()) != 0) {
        std::printf("bench_probe_accuracy: could not set up namespace %s\n", ns.c_str());
        std::system(("ip netns del " + ns + " 2>/dev/null").c_str());
        return 1;
    }
    // Still one thread: every thread made from here on lives in the namespace.
    int inside = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (inside < 0 || ::setns(inside, CLONE_NEWNET) != 0) {
        std::perror("setns");
        return 1;
    }
    int status = 0;
    {
        const int threads_at_start = threads_now();
        Delayer delayer(delay);
        if (!delayer.ok()) {
            std::puts("bench_probe_accuracy: NFQUEUE not available");
            status = 1;
        } else {
            asio::io_context io;
            auto listen_on = [&](std::uint16_t port) {
                asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
                a.listen(4096);  // the kernel completes handshakes; nobody accepts
                return a;
            };
            auto delayed = listen_on(kDelayedPort);
            auto direct = listen_on(kDirectPort);

            cn::tunnel::Runtime rt;
            const int threads_with_runtime = threads_now();
            int peak_threads = threads_with_runtime;
            auto round = [&](std::uint16_t port, std::int64_t subtract, const char* label) {
                std::vector<std::promise<cn::Result<std::int64_t>>> results(probes);
                std::vector<std::future<cn::Result<std::int64_t>>> futures;
                for (auto& p : results) futures.push_back(p.get_future());
                const auto t0 = Clock::now();
                for (auto& p : results) asio::co_spawn(rt.executor(), probe_into(rt, port, p), asio::detached);
                for (auto& f : futures) {
                    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
                        peak_threads = std::max(peak_threads, threads_now());
                }
                const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                std::vector<std::int64_t> values;
                int failures = 0;
                std::string first_failure;
                for (auto& f : futures) {
                    auto r = f.get();
                    if (r) values.push_back(r.value() - subtract);
                    else if (failures++ == 0) first_failure = r.error();
                }
                std::sort(values.begin(), values.end());
                std::printf("%s: %d probes at once, ok %zu, failed %d%s%s, wall %.1f ms\n", label, probes, values.size(),
                            failures, failures ? ", first: " : "", first_failure.c_str(), wall_ms);
                if (!values.empty())
                    std::printf("  min %lld, median %lld, p99 %lld, max %lld ms\n", static_cast<long long>(values.front()),
                                static_cast<long long>(values[values.size() / 2]),
                                static_cast<long long>(values[values.size() * 99 / 100]),
                                static_cast<long long>(values.back()));
            };
            round(kDirectPort, 0, "no delay (reading as is)");
            round(kDirectPort, 0, "no delay again");
            round(kDelayedPort, delay.count(), ("SYN-ACK held " + std::to_string(delay.count()) + " ms (reading - delay)").c_str());
            std::printf("SYN-ACKs held by the delayer: %d\n", delayer.held());
            std::printf("threads: %d before the runtime (main + delayer), %d with the runtime, peak %d while probing\n",
                        threads_at_start + 1, threads_with_runtime, peak_threads);
        }
    }
    std::system(("ip netns del " + ns).c_str());
    return status;
}
