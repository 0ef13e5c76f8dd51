// ping_server against real sockets: loopback listeners, a closed port, the
// system resolver, and a silent drop in a network namespace of our own.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sched.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "test_support.h"
#include "tunnel/probe/ping_server.h"

using namespace cn::tunnel;

namespace {

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A listening socket that the kernel completes handshakes for; nobody accepts.
struct Listener {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
    explicit Listener(const char* address, int backlog = 1024) : acceptor(io) {
        asio::ip::tcp::endpoint at(asio::ip::make_address(address), 0);
        acceptor.open(at.protocol());
        acceptor.bind(at);
        acceptor.listen(backlog);
    }
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

std::uint16_t closed_port() {
    Listener l("127.0.0.1");
    return l.port();  // closed again when l goes away
}

class Probe : public ::testing::Test {
protected:
    cn::Result<std::int64_t> ping(std::string ip, std::uint16_t port) {
        return cn::test::run_task(runtime_.executor(), ping_server(runtime_, std::move(ip), port));
    }
    Runtime runtime_;
};

TEST_F(Probe, ReachableServersGiveWholeMillisecondsOfAtLeastOne) {
    Listener v4("127.0.0.1");
    Listener v6("::1");
    struct Case {
        std::string ip;
        std::uint16_t port;
    } cases[] = {
        {"127.0.0.1", v4.port()},
        {" \t127.0.0.1\r\n", v4.port()},
        {"\u00A0127.0.0.1\u3000", v4.port()},
        {"[::1]", v6.port()},
        {" [::1] ", v6.port()},
        // Resolved first. Where the resolver also answers ::1 first, that
        // attempt is refused and the next address is tried.
        {"localhost", v4.port()},
    };
    for (const auto& c : cases) {
        auto r = ping(c.ip, c.port);
        ASSERT_TRUE(r) << c.ip << ": " << r.error();
        EXPECT_GE(r.value(), 1) << c.ip;
        EXPECT_LT(r.value(), 2000) << c.ip;
    }
}

TEST_F(Probe, FailuresAreDescribed) {
    const auto closed = closed_port();
    struct Case {
        std::string ip;
        std::string error;
    } cases[] = {
        {"127.0.0.1", "Err: Connection refused (os error 111)"},
        {"[::1]", "Err: Connection refused (os error 111)"},
        {"localhost", "Err: Connection refused (os error 111)"},  // the last attempt's failure
    };
    for (const auto& c : cases) {
        auto r = ping(c.ip, closed);
        ASSERT_FALSE(r) << c.ip;
        EXPECT_EQ(r.error(), c.error) << c.ip;
    }
}

TEST_F(Probe, EmptyNameIsNotThisMachine) {
    Listener listener("127.0.0.1");
    for (const char* ip : {"", " ", "\n"}) {
        auto r = ping(ip, listener.port());
        ASSERT_FALSE(r) << "'" << ip << "' reached the local listener";
        // Answered as a name the resolver does not know, without asking it:
        // the same text on a machine with or without a reachable DNS server.
        const asio::error_code unknown = asio::error::host_not_found;
        EXPECT_EQ(r.error(), "Err: " + unknown.message() + " (os error " + std::to_string(unknown.value()) + ")");
    }
}

TEST_F(Probe, ManyProbesAtOnceUseNoExtraThreads) {
    Listener listener("127.0.0.1");
    const auto before = thread_count();
    constexpr int kProbes = 300;
    std::vector<std::future<cn::Result<std::int64_t>>> results;
    for (int i = 0; i < kProbes; ++i)
        results.push_back(cn::test::spawn_task(runtime_.executor(), ping_server(runtime_, "127.0.0.1", listener.port())));
    const auto during = thread_count();
    int ok = 0;
    for (auto& f : results) ok += f.get().ok();
    EXPECT_EQ(ok, kProbes);
    EXPECT_EQ(during, before);
    EXPECT_EQ(thread_count(), before);
}

// A namespace with only loopback, where SYNs to one port are dropped.
class SilentDrop {
public:
    SilentDrop() : name_("cn-probe-" + std::to_string(::getpid())) {
        ok_ = std::system(("ip netns add " + name_ + " && ip -n " + name_ + " link set lo up && ip netns exec " +
                           name_ + " iptables -A INPUT -p tcp --dport 9 -j DROP")
                              .c_str()) == 0;
    }
    ~SilentDrop() { std::system(("ip netns del " + name_ + " 2>/dev/null").c_str()); }
    bool ok() const { return ok_; }

    // Threads start in the network namespace of the thread that creates them.
    std::unique_ptr<Runtime> runtime_inside() {
        int inside = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (inside < 0 || home < 0 || ::setns(inside, CLONE_NEWNET) != 0) return nullptr;
        auto runtime = std::make_unique<Runtime>();
        ::setns(home, CLONE_NEWNET);
        ::close(inside);
        ::close(home);
        return runtime;
    }

private:
    std::string name_;
    bool ok_ = false;
};

// A listener whose accept queue is full and that never accepts: the kernel
// drops further SYNs, so a new connect gets no answer at all.
class FullQueue {
public:
    FullQueue() : listener_("127.0.0.1", 0) {
        const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), listener_.port());
        for (int i = 0; i < 16 && !full_; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fds_.push_back(fd);
            ::connect(fd, at.data(), at.size());
            pollfd wait{fd, POLLOUT, 0};
            // A connect the kernel no longer answers stays pending.
            full_ = ::poll(&wait, 1, 300) == 0;
        }
    }
    ~FullQueue() {
        for (int fd : fds_) ::close(fd);
    }
    bool full() const { return full_; }
    std::uint16_t port() const { return listener_.port(); }

private:
    Listener listener_;
    std::vector<int> fds_;
    bool full_ = false;
};

void expect_timeout_at_two_seconds(Runtime& runtime, std::uint16_t port) {
    const auto start = std::chrono::steady_clock::now();
    auto r = cn::test::run_task(runtime.executor(), ping_server(runtime, "127.0.0.1", port));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Timeout");
    EXPECT_GE(elapsed, std::chrono::seconds(2));
    // Only an upper bound: the system's own connect timeout is far beyond it.
    EXPECT_LT(elapsed, std::chrono::seconds(60));
}

TEST(ProbeDeadline, UnansweredConnectTimesOutAtTwoSeconds) {
    {
        SCOPED_TRACE("full accept queue");
        FullQueue queue;
        ASSERT_TRUE(queue.full()) << "the accept queue never filled";
        Runtime runtime;
        expect_timeout_at_two_seconds(runtime, queue.port());
    }
    // Where root is available: SYNs dropped by a firewall rule.
    if (::geteuid() == 0) {
        SCOPED_TRACE("iptables DROP in a network namespace");
        SilentDrop drop;
        ASSERT_TRUE(drop.ok()) << "could not set up the namespace (ip netns, iptables)";
        auto runtime = drop.runtime_inside();
        ASSERT_TRUE(runtime);
        expect_timeout_at_two_seconds(*runtime, 9);
    }
}

// A name the resolver does not know is its refusal, not a timeout. Asked in a
// namespace with only loopback, so the answer never depends on this
// machine's DNS server or outside network: none can be reached there.
TEST(ProbeResolver, AnUnknownNameIsTheResolversRefusal) {
    // The suite runs as root (as CI does): a missing privilege is a failure.
    ASSERT_EQ(::geteuid(), 0u) << "needs root for a network namespace";
    SilentDrop isolated;
    ASSERT_TRUE(isolated.ok()) << "could not set up the namespace (ip netns, iptables)";
    auto runtime = isolated.runtime_inside();
    ASSERT_TRUE(runtime);
    auto r = cn::test::run_task(runtime->executor(), ping_server(*runtime, "cn-probe-test.invalid", 443));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Err: ")) << r.error();
    EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
}

}  // namespace
