// Requests stay bounded: header floods get 431 without the memory to hold
// them, slow or idle connections never keep a fresh request waiting, every
// connection has a deadline, each source has its share of the connections,
// and a full service drops waiting connections to let a new client in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "service_harness.h"

using cn::service::testing::body_of;
using cn::service::testing::HarnessOptions;
using cn::service::testing::ServiceHarness;
using Clock = std::chrono::steady_clock;

namespace {

// An IPv4 loopback socket address.
sockaddr_in loopback(const char* address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A raw TCP connection to the service, from 127.0.0.1 or from `source`
// (another loopback address: another client to the service).
class Raw {
public:
    explicit Raw(int port, const char* source = nullptr) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (source) {
            sockaddr_in from = loopback(source, 0);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) throw std::runtime_error("bind");
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    }
    ~Raw() { close(fd_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    // False once the peer no longer takes bytes.
    bool send_text(const std::string& text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Everything until the peer closes or `within` passes.
    std::string read_until_closed(std::chrono::milliseconds within) {
        return read_until(within, [](const std::string&) { return false; });
    }
    // The first line of the answer, once it is in; empty if the peer closes
    // first or `within` (an upper bound only) passes.
    std::string read_status_line(std::chrono::milliseconds within) {
        std::string out = read_until(within, [](const std::string& in) { return in.find("\r\n") != std::string::npos; });
        auto end = out.find("\r\n");
        return end == std::string::npos ? std::string() : out.substr(0, end);
    }
    bool closed() const { return closed_; }

private:
    // Reads until `done(what came)`, the peer closes, or `within` passes.
    template <class Done>
    std::string read_until(std::chrono::milliseconds within, Done done) {
        std::string out;
        auto deadline = Clock::now() + within;
        while (!done(out) && Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    int fd_;
    bool closed_ = false;
};

long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

struct Flood {
    const char* name;
    std::function<std::string()> head;
};

TEST(Limits, HeaderFloodsGet431WithoutGrowingMemory) {
    const Flood floods[] = {
        {"51,205 small headers",
         [] {
             std::string h = "GET /api/nodes/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
             for (int i = 0; i < 51205; ++i) h += "X-H" + std::to_string(i) + ": v\r\n";
             return h + "\r\n";
         }},
        {"101 headers under the byte limit",
         [] {
             std::string h = "GET /api/nodes/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
             for (int i = 0; i < 100; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
             return h + "\r\n";
         }},
        {"one header of 1 MiB", [] { return "GET /api/nodes/ HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n"; }},
        {"a request line of 1 MiB", [] { return "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n"; }},
    };
    ServiceHarness svc;
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.name);
        std::string head = flood.head();
        long before = rss_kib();
        Raw c(svc.port());
        // The service answers and closes once its limit is passed, so the
        // rest of the flood may not go out.
        c.send_text(head);
        std::string response = c.read_until_closed(std::chrono::seconds(20));
        EXPECT_EQ(status_line(response), "HTTP/1.1 431 Request Header Fields Too Large");
        EXPECT_NE(response.find("\"detail\""), std::string::npos);
        EXPECT_TRUE(c.closed());
        long grown_kib = rss_kib() - before;
        EXPECT_LT(grown_kib, 16 * 1024) << "memory grew by " << grown_kib << " KiB";
    }
    // The service still answers normally.
    EXPECT_EQ(svc.get("/api/nodes/")->status, 401);
}

// Connections that hold the line open: each starts a request and then
// sends one header line every 300 ms, or finishes one request and idles.
struct Holder {
    const char* name;
    std::function<void(Raw&)> open;
    bool trickles;
};

TEST(Limits, HeldConnectionsNeverDelayAFreshRequest) {
    const Holder holders[] = {
        {"slow headers", [](Raw& c) { c.send_text("GET /api/nodes/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"); }, true},
        {"slow body",
         [](Raw& c) {
             c.send_text("POST /api/auth/verify HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         "Content-Length: 60000\r\n\r\n{");
         },
         true},
        {"idle kept-alive",
         [](Raw& c) {
             c.send_text("GET /api/nodes/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
             c.read_until_closed(std::chrono::milliseconds(200));
         },
         false},
    };
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.name);
        HarnessOptions options;
        options.threads = 8;
        // Deadlines far beyond the test: a fresh request answered while every
        // holder is still open did not wait for one of them to be dropped.
        options.limits.read_deadline = std::chrono::minutes(10);
        options.limits.idle_timeout = std::chrono::minutes(10);
        ServiceHarness svc(options);
        std::string token = svc.sign_in("fresh@example.com");

        std::vector<std::unique_ptr<Raw>> held;
        for (int i = 0; i < 24; ++i) {
            held.push_back(std::make_unique<Raw>(svc.port()));
            holder.open(*held.back());
        }
        std::atomic<bool> done{false};
        std::thread trickle([&] {
            for (int i = 0; !done; ++i) {
                if (holder.trickles)
                    for (auto& c : held) c->send_text(holder.name[5] == 'h' ? "X-Slow: 1\r\n" : "a");
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(600));

        auto r = svc.get("/api/nodes/", token);
        done = true;
        trickle.join();
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, 200);
        int still_held = 0;
        for (auto& c : held) {
            c->read_until_closed(std::chrono::milliseconds(20));  // a close already sent is seen at once
            still_held += !c->closed();
        }
        EXPECT_EQ(still_held, static_cast<int>(held.size()));
    }
}

TEST(Limits, EveryConnectionHasADeadline) {
    HarnessOptions options;
    options.limits.read_deadline = std::chrono::milliseconds(1000);
    options.limits.idle_timeout = std::chrono::milliseconds(1000);
    ServiceHarness svc(options);

    const Holder holders[] = {
        {"trickled headers", [](Raw& c) { c.send_text("GET /api/nodes/ HTTP/1.1\r\n"); }, true},
        {"silent", [](Raw&) {}, false},
        {"kept-alive after one answer", [](Raw& c) { c.send_text("GET /api/nodes/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); },
         false},
    };
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.name);
        Raw c(svc.port());
        holder.open(c);
        auto start = Clock::now();
        // Keeps sending inside the deadline; the deadline is per request,
        // so the bytes do not move it on.
        // The 120 s bound is far above the 1 s deadline; a deadline that the
        // trickle moved on would never close the connection at all.
        while (!c.closed() && Clock::now() - start < std::chrono::seconds(120)) {
            if (holder.trickles) c.send_text("X-Slow: 1\r\n");
            c.read_until_closed(std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(c.closed());
    }
}

TEST(Limits, ConnectionsOverTheCapAreClosedAtOnce) {
    HarnessOptions options;
    // One source at both caps: nothing waits whose slot it could take.
    options.limits.max_connections = 4;
    options.limits.connections_per_source = 4;
    ServiceHarness svc(options);
    {
        std::vector<std::unique_ptr<Raw>> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<Raw>(svc.port()));
            held.back()->send_text("GET /api/nodes/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            EXPECT_EQ(held.back()->read_status_line(std::chrono::seconds(60)), "HTTP/1.1 401 Unauthorized");
        }
        Raw over(svc.port());
        over.send_text("GET /api/nodes/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(over.read_until_closed(std::chrono::seconds(60)), "");
        EXPECT_TRUE(over.closed());
    }
    // Once they are gone there is room again (closing is noticed at once).
    auto deadline = Clock::now() + std::chrono::seconds(120);
    httplib::Result r = svc.get("/api/nodes/");
    while ((!r || r->status != 401) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        r = svc.get("/api/nodes/");
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
}

// This process holds both ends of every connection: room for all of them.
void make_room_for_descriptors(rlim_t needed) {
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < needed && files.rlim_max >= needed) {
        files.rlim_cur = files.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    ASSERT_GE(files.rlim_cur, needed) << "the descriptor limit (ulimit -n) is under " << needed;
}

// A hostile client: `count` connections from 127.0.0.1, a third silent, a
// third with half a request, a third kept alive after one answer; each one
// the service closes is opened again at once.
class HoldingClient {
public:
    HoldingClient(int port, int count) : to_(loopback("127.0.0.1", port)), fds_(static_cast<std::size_t>(count), -1),
                                 connected_(fds_.size(), false) {}
    ~HoldingClient() {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }

    // Runs until `stop`; `held` turns true once every connection was made.
    void run(const std::atomic<bool>& stop, std::atomic<bool>& held) {
        std::size_t made_once = 0;
        std::vector<bool> counted(fds_.size(), false);
        std::vector<pollfd> watch(fds_.size());
        while (!stop) {
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] < 0) open(i);
                watch[i] = {fds_[i], static_cast<short>(connected_[i] ? POLLIN : POLLOUT), 0};
            }
            if (poll(watch.data(), watch.size(), 20) <= 0) continue;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                short got = watch[i].revents;
                if (!got || fds_[i] < 0) continue;
                if (!connected_[i]) {
                    int error = 0;
                    socklen_t size = sizeof error;
                    getsockopt(fds_[i], SOL_SOCKET, SO_ERROR, &error, &size);
                    if (error || (got & (POLLERR | POLLHUP))) {
                        reopen(i);
                        continue;
                    }
                    connected_[i] = true;
                    if (!counted[i]) {
                        counted[i] = true;
                        if (++made_once == fds_.size()) held = true;
                    }
                    opening(i);
                    continue;
                }
                char buf[4096];
                ssize_t n = recv(fds_[i], buf, sizeof buf, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) reopen(i);
            }
        }
    }
    long reopened() const { return reopened_.load(); }

private:
    void open(std::size_t i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) != 0 && errno != EINPROGRESS) {
            close(fd);  // out of ports for now: tried again on the next round
            return;
        }
        fds_[i] = fd;
        connected_[i] = false;
    }
    void reopen(std::size_t i) {
        close(fds_[i]);
        fds_[i] = -1;
        ++reopened_;
        open(i);
    }
    void opening(std::size_t i) {
        static const std::string half = "GET /api/nodes/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        static const std::string whole = half + "\r\n";
        if (i % 3 == 1) ::send(fds_[i], half.data(), half.size(), MSG_NOSIGNAL);
        if (i % 3 == 2) ::send(fds_[i], whole.data(), whole.size(), MSG_NOSIGNAL);
    }

    sockaddr_in to_;
    std::vector<int> fds_;
    std::vector<bool> connected_;
    std::atomic<long> reopened_{0};
};

TEST(Limits, OneSourceHoldingAThousandConnectionsLeavesRoomForOthers) {
    constexpr int kHostile = 1100;
    constexpr int kFresh = 30;
    make_room_for_descriptors(kHostile + 1024 + 256);
    ServiceHarness svc;

    HoldingClient flood(svc.port(), kHostile);
    std::atomic<bool> stop{false};
    std::atomic<bool> held{false};
    std::thread attacker([&] { flood.run(stop, held); });
    // Upper bounds only, for the whole attack.
    auto deadline = Clock::now() + std::chrono::seconds(240);
    while (!held && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Each fresh request goes out only after the flood has had another 200
    // of its connections closed and opened again: it meets a live attack.
    int answered = 0;
    int sent = 0;
    auto start = Clock::now();
    for (int i = 0; i < kFresh && held && Clock::now() < deadline; ++i) {
        while (flood.reopened() < kHostile - 64 + 200L * (i + 1) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Raw fresh(svc.port(), "127.0.0.9");
        fresh.send_text("GET /api/nodes/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        ++sent;
        // An upper bound only: a refused request shows as a close.
        answered += fresh.read_status_line(std::chrono::seconds(60)) == "HTTP/1.1 401 Unauthorized";
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    stop = true;
    attacker.join();

    ASSERT_TRUE(held) << "the hostile client never had its " << kHostile << " connections";
    ASSERT_EQ(sent, kFresh) << "the flood stalled: " << flood.reopened() << " connections opened again";
    std::printf("fresh requests answered: %d of %d in %lld ms while one source held %d connections "
                "(the service closed %ld of them, each opened again)\n",
                answered, kFresh, static_cast<long long>(took.count()), kHostile, flood.reopened());
    EXPECT_EQ(answered, kFresh);
}

// Connections that wait and hold a slot while doing nothing useful.
struct Waiter {
    const char* name;
    std::function<void(Raw&)> open;
};

TEST(Limits, AFullServiceDropsAWaitingConnectionForANewClient) {
    const Waiter waiters[] = {
        {"silent", [](Raw&) {}},
        {"half a request", [](Raw& c) { c.send_text("GET /api/nodes/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"); }},
        {"kept alive after an answer",
         [](Raw& c) {
             c.send_text("GET /api/nodes/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
             EXPECT_EQ(c.read_status_line(std::chrono::seconds(60)), "HTTP/1.1 401 Unauthorized");
         }},
    };
    for (const Waiter& waiter : waiters) {
        SCOPED_TRACE(waiter.name);
        HarnessOptions options;
        options.limits.max_connections = 6;
        options.limits.connections_per_source = 3;
        // Far past the test: only the drop can free a slot.
        options.limits.read_deadline = std::chrono::minutes(10);
        options.limits.idle_timeout = std::chrono::minutes(10);
        ServiceHarness svc(options);

        // Two sources fill every slot, each within its share.
        std::vector<std::unique_ptr<Raw>> held;
        for (const char* source : {"127.0.1.1", "127.0.2.1"}) {
            for (int i = 0; i < 3; ++i) {
                held.push_back(std::make_unique<Raw>(svc.port(), source));
                waiter.open(*held.back());
            }
        }
        Raw fresh(svc.port(), "127.0.3.1");
        fresh.send_text("GET /api/nodes/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(fresh.read_status_line(std::chrono::seconds(60)), "HTTP/1.1 401 Unauthorized");

        // One waiting connection gave up its slot, and only one.
        int closed = 0;
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (closed == 0 && Clock::now() < deadline) {
            closed = 0;
            for (auto& c : held) {
                c->read_until_closed(std::chrono::milliseconds(20));
                closed += c->closed();
            }
        }
        EXPECT_EQ(closed, 1);
    }
}

}  // namespace
