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
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "main/command_table.h"
#include "main/window_destroyed.h"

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
    // By default no core beside this "executable": a start fails after the
    // link is read.
    explicit Table(const fs::path& exe_folder = settings->dir / "exe") {
        cn::host::add_command_table(dispatcher, runtime, state, {settings->dir / "data", exe_folder});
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

namespace {

bool process_gone(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto state = line.substr(line.rfind(')') + 2, 1);
    return state == "Z" || state == "X";
}

TEST(WindowDestroyed, TerminatesAHeldCoreWhileTheHostLives) {
    // The core double stands in for Xray: the real core would bind the
    // shared SOCKS port, and this checks the host, not the core.
    auto exe = settings->dir / "exe-with-core";
    fs::create_directories(exe);
    fs::copy_file(CN_CORE_DOUBLE, exe / "xray", fs::copy_options::overwrite_existing);
    Table t(exe);
    auto started = t.call("start_vpn", {{"vlessLink", "vless://2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d@127.0.0.1:443?sni=example.com"}});
    ASSERT_TRUE(started.answer.ok()) << started.answer.error();

    std::string pid;
    for (int i = 0; i < 100 && pid.empty(); ++i) {
        std::ifstream record(settings->dir / "data" / "core_double.record");
        std::string line;
        if (std::getline(record, line) && line.rfind("pid=", 0) == 0) pid = line.substr(4);
        if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(pid.empty()) << "the core double never started";
    ASSERT_FALSE(process_gone(pid));

    testing::internal::CaptureStdout();
    cn::host::on_window_destroyed(t.runtime, t.state);
    auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Окно закрыто. Экстренно выключаем прокси...\n", 0), 0u) << out;

    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = process_gone(pid);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "core " << pid << " still running after the window was destroyed";
    EXPECT_EQ(t.call("stop_vpn", Json::object()).answer.value(), "Already stopped");
}

}  // namespace
