// Requests stay bounded: header floods get 431 without the memory to hold
// them, slow or idle connections never keep a fresh request waiting, every
// connection has a deadline, and the connection cap holds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A raw TCP connection to the service.
class Raw {
public:
    explicit Raw(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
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
    options.limits.max_connections = 4;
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

}  // namespace
