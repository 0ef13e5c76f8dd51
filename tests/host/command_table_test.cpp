// The three own commands bound to the real tunnel control, through the
// dispatcher: answers, plain-text failures, and tasks on the runtime.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "main/command_table.h"

namespace fs = std::filesystem;

namespace {

using cn::host::Answer;
using cn::host::Json;

// stop_vpn switches the proxy off with the real gsettings tool: keep it in a
// throw-away keyfile backend.
class PrivateSettings : public ::testing::Environment {
public:
    void SetUp() override {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("cn-command-table-" + std::to_string(rd()));
        fs::create_directories(dir / "exe");
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};
PrivateSettings* settings = static_cast<PrivateSettings*>(::testing::AddGlobalTestEnvironment(new PrivateSettings));

struct Table {
    cn::tunnel::Runtime runtime{2, 2};
    cn::tunnel::VpnState state;
    cn::host::Dispatcher dispatcher;
    Table() {
        // No core beside this "executable": a start fails after the link is read.
        cn::host::add_command_table(dispatcher, runtime, state, {settings->dir / "data", settings->dir / "exe"});
    }

    struct Reply {
        Answer answer;
        std::thread::id thread;
    };
    Reply call(const std::string& name, const Json& args) {
        std::promise<Reply> promise;
        auto future = promise.get_future();
        dispatcher.dispatch(name, args, {"main", "app://localhost/"}, [&promise](Answer a) {
            promise.set_value({std::move(a), std::this_thread::get_id()});
        });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
        return future.get();
    }
};

// A loopback TCP listener on a free port.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    void close() { ::close(fd_), fd_ = -1; }

private:
    int fd_;
    int port_ = 0;
};

TEST(CommandTable, StopWithoutACoreAnswersAlreadyStoppedFromAWorker) {
    Table t;
    auto r = t.call("stop_vpn", Json::object());
    ASSERT_TRUE(r.answer.ok()) << r.answer.error();
    EXPECT_EQ(r.answer.value(), "Already stopped");
    EXPECT_NE(r.thread, std::this_thread::get_id());
}

TEST(CommandTable, PingAnswersWholeMillisecondsOrThePlainError) {
    Table t;
    Listener open;
    auto ok = t.call("ping_server", {{"ip", "127.0.0.1"}, {"port", open.port()}});
    ASSERT_TRUE(ok.answer.ok()) << ok.answer.error();
    ASSERT_TRUE(ok.answer.value().is_number_integer());
    EXPECT_GE(ok.answer.value().get<int>(), 1);

    Listener closed;
    int port = closed.port();
    closed.close();
    auto refused = t.call("ping_server", {{"ip", "127.0.0.1"}, {"port", port}});
    ASSERT_FALSE(refused.answer.ok());
    EXPECT_EQ(refused.answer.error().rfind("Err: ", 0), 0u) << refused.answer.error();
}

TEST(CommandTable, StartFailuresArePlainTextAndLeaveNothingHeld) {
    Table t;
    auto bad_link = t.call("start_vpn", {{"vlessLink", "https://not-a-share-link"}});
    ASSERT_FALSE(bad_link.answer.ok());
    EXPECT_FALSE(bad_link.answer.error().empty());

    auto no_core = t.call("start_vpn", {{"vlessLink", "vless://2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d@127.0.0.1:443?sni=example.com"}});
    ASSERT_FALSE(no_core.answer.ok());
    EXPECT_FALSE(no_core.answer.error().empty());
    EXPECT_EQ(t.call("stop_vpn", Json::object()).answer.value(), "Already stopped");
}

TEST(CommandTable, ArgumentsAreRefusedBeforeATaskStarts) {
    Table t;
    auto r = t.call("ping_server", {{"ip", "127.0.0.1"}, {"port", 70000}});
    ASSERT_FALSE(r.answer.ok());
    EXPECT_EQ(r.answer.error(),
              "invalid args `port` for command `ping_server`: expected an integer from 0 to 65535, got 70000");
    EXPECT_EQ(r.thread, std::this_thread::get_id());
}

}  // namespace
