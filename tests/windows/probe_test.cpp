// ping_server on Windows (under Wine) with Winsock through Asio: a listener,
// a refused port, a listener whose backlog is full (no answer), a name.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <vector>

#include "platform/platform.h"
#include "tunnel/probe/ping_server.h"
#include "windows_test_support.h"

using namespace cn::tunnel;

namespace {

class WindowsProbe : public ::testing::Test {
protected:
    cn::Result<std::int64_t> ping(const std::string& ip, std::uint16_t port) {
        return cn::test::run_task(runtime_.executor(), ping_server(runtime_, ip, port));
    }
    Runtime runtime_{2, 2};
};

// A port that nothing listens on: bound, then closed.
std::uint16_t closed_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    auto port = acceptor.local_endpoint().port();
    acceptor.close();
    return port;
}

}  // namespace

TEST_F(WindowsProbe, ListenerAnswersInWholeMillisecondsAtLeastOne) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    auto port = acceptor.local_endpoint().port();
    for (const char* ip : {"127.0.0.1", " \t127.0.0.1\r\n", "localhost"}) {
        auto result = ping(ip, port);
        ASSERT_TRUE(result.ok()) << ip << ": " << result.error();
        EXPECT_GE(result.value(), 1) << ip;
        EXPECT_LT(result.value(), 2000) << ip;
    }
}

TEST_F(WindowsProbe, RefusedPortGivesTheSystemMessageAndCode) {
    auto result = ping("127.0.0.1", closed_port());
    ASSERT_FALSE(result.ok());
    // The refusal itself, not "Timeout": it came before the deadline.
    EXPECT_EQ(result.error(), "Err: " + cn::platform::os_error_text(WSAECONNREFUSED));
}

TEST_F(WindowsProbe, SilentListenerTimesOutAfterTwoSeconds) {
    // A backlog of one, filled and never accepted: further connection
    // requests get no answer, as from a host that drops them.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    acceptor.open(asio::ip::tcp::v4());
    acceptor.bind({asio::ip::address_v4::loopback(), 0});
    acceptor.listen(1);
    auto endpoint = acceptor.local_endpoint();
    std::vector<asio::ip::tcp::socket> fillers;
    for (int i = 0; i < 8; ++i) {
        fillers.emplace_back(io);
        fillers.back().open(asio::ip::tcp::v4());
        fillers.back().non_blocking(true);
        // Winsock's own connect: Asio's waits for the answer even on a
        // non-blocking socket.
        ::connect(fillers.back().native_handle(), endpoint.data(), static_cast<int>(endpoint.size()));
    }
    auto start = std::chrono::steady_clock::now();
    auto result = ping("127.0.0.1", endpoint.port());
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Timeout");
    EXPECT_GE(took, std::chrono::milliseconds(1950));
    // Only an upper bound: the system's own connect timeout is far beyond it.
    EXPECT_LT(took, std::chrono::seconds(60));
}

TEST_F(WindowsProbe, UnknownNameIsAResolverError) {
    auto result = ping("no-such-host.invalid", 443);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error() == "Timeout" || result.error().rfind("Err: ", 0) == 0) << result.error();
    if (result.error() != "Timeout") {
        EXPECT_NE(result.error().find(" (os error "), std::string::npos) << result.error();
    }
}
