// start_vpn and tunnel_check with the real Xray core (CN_XRAY_PATH): it
// serves SOCKS5 on 127.0.0.1:10808, twenty starts in a row leave exactly one
// core, and traffic reaches a loopback site through a real VLESS + REALITY
// server on loopback (keys from `xray x25519`, an `openssl s_server` TLS 1.3
// site to borrow the handshake from).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <regex>

#include "test_support.h"
#include "tunnel/control/core_log.h"
#include "tunnel/control/tunnel.h"

namespace fs = std::filesystem;
using namespace cn::tunnel;

namespace {

const std::string kServerName = "reality.test.corvane";

// The real core, or a failure under CI when it is missing.
std::string real_core() {
    const std::string xray = CN_XRAY_PATH;
    if (!xray.empty() && fs::exists(xray)) return xray;
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true")
        ADD_FAILURE() << "CN_XRAY_PATH is empty or missing under CI: the real core is required (scripts/setup.sh)";
    return {};
}

std::uint16_t free_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

bool port_open(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    asio::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

// Process ids of this process's children running `program`.
std::vector<long> child_pids(const std::string& program) {
    std::vector<long> pids;
    const auto target = fs::canonical(program);
    for (auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec) != target || ec) continue;
        auto stat = cn::test::read_file(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && state != "Z") pids.push_back(std::stol(name));
    }
    return pids;
}

int children_running(const std::string& program) { return static_cast<int>(child_pids(program).size()); }

// A plain HTTP site on loopback that counts the requests it answered.
class LoopbackSite {
public:
    LoopbackSite() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] {
            for (;;) {
                asio::ip::tcp::socket peer(io_);
                asio::error_code ec;
                acceptor_.accept(peer, ec);
                if (ec || stopping_) return;
                char buffer[1024];
                peer.read_some(asio::buffer(buffer), ec);
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                asio::write(peer, asio::buffer(answer), ec);
                ++answered;
            }
        });
    }
    ~LoopbackSite() {
        stopping_ = true;
        port_open(port());  // wakes the accept
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::atomic<int> answered{0};

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A VLESS + REALITY server made of the real core, with the TLS 1.3 site it
// borrows its handshake from.
class RealityServer {
public:
    RealityServer(const std::string& xray, const fs::path& dir) : port(free_port()) {
        auto keys = cn::test::command_output(xray + " x25519");
        std::smatch m;
        if (std::regex_search(keys, m, std::regex(R"(Private ?key:\s*(\S+))", std::regex::icase))) private_key = m[1];
        if (std::regex_search(keys, m, std::regex(R"((?:Public ?key|Password(?: \(PublicKey\))?):\s*(\S+))",
                                                  std::regex::icase)))
            public_key = m[1];
        id = cn::test::command_output(xray + " uuid");
        const auto tls_port = free_port();
        cn::test::command_output("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                 " -subj /CN=" + kServerName + " -addext subjectAltName=DNS:" + kServerName +
                                 " -keyout " + (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() +
                                 " 2>&1");
        tls_ = start("/usr/bin/openssl", {"s_server", "-quiet", "-www", "-tls1_3", "-accept",
                                          "127.0.0.1:" + std::to_string(tls_port), "-cert",
                                          (dir / "cert.pem").string(), "-key", (dir / "key.pem").string()});
        const std::string config = R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)" +
                                   std::to_string(port) +
                                   R"(,"protocol":"vless","settings":{"clients":[{"id":")" + id +
                                   R"(","flow":"xtls-rprx-vision"}],"decryption":"none"},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"show":false,"target":"127.0.0.1:)" +
                                   std::to_string(tls_port) + R"(","xver":0,"serverNames":[")" + kServerName +
                                   R"("],"privateKey":")" + private_key + R"(","shortIds":["0123abcd"]}}}],"outbounds":[{"protocol":"freedom"}]})";
        cn::test::write_file(dir / "server.json", config);
        server_ = start(xray, {"run", "-c", (dir / "server.json").string()});
        ready = cn::test::wait_until([&] { return port_open(port) && port_open(tls_port); }, std::chrono::seconds(120));
    }
    ~RealityServer() {
        for (auto* p : {&server_, &tls_})
            if (*p) (*p)->handle.kill();
    }
    std::string link(std::uint16_t to_port) const {
        return "vless://" + id + "@127.0.0.1:" + std::to_string(to_port) +
               "?encryption=none&flow=xtls-rprx-vision&security=reality&sni=" + kServerName +
               "&fp=chrome&pbk=" + public_key + "&sid=0123abcd&type=tcp#real";
    }

    std::uint16_t port;
    std::string private_key, public_key, id;
    bool ready = false;

private:
    std::optional<cn::platform::SideProcess> start(const std::string& program, const std::vector<std::string>& args) {
        auto started = cn::platform::start_side_process(io_.get_executor(), program, args);
        EXPECT_TRUE(started) << program << ": " << started.error();
        if (!started) return std::nullopt;
        return std::move(started).value();
    }
    asio::io_context io_;
    std::optional<cn::platform::SideProcess> tls_, server_;
};

class RealCore : public ::testing::Test {
protected:
    void SetUp() override {
        cn::test::use_private_settings();
        xray_ = real_core();
        if (xray_.empty()) return;
        fs::create_directories(dir_.path() / "bin");
        fs::create_symlink(xray_, dir_.path() / "bin" / "xray");
        env_ = {dir_.path() / "data", dir_.path() / "bin"};
    }
    void TearDown() override {
        if (!xray_.empty()) cn::test::run_task(runtime_.executor(), stop_vpn(state_));
    }
    cn::Result<std::string> start(const std::string& link) {
        return cn::test::run_task(runtime_.executor(), start_vpn(env_, state_, link));
    }
    cn::Result<std::int64_t> check(const std::string& host, std::uint16_t port) {
        return cn::test::run_task(runtime_.executor(), tunnel_check(state_, host, port));
    }

    std::string xray_;
    cn::test::TempDir dir_;
    VpnState state_;
    Runtime runtime_;
    TunnelEnv env_;
};

// A link the real core accepts; nothing needs to answer at its address.
const std::string kLink =
    "vless://2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d@127.0.0.1:443?sni=example.com"
    "&pbk=rsuMuhFfOSXp6BzBvZQj1Q6zARBn8APCQ3FVzcaIf34&sid=0123abcd&fp=chrome#test";

// A missing core is a failure, never a skip: these rows are the only ones
// with the real core.
#define REQUIRE_CORE()                                                                                     \
    if (xray_.empty()) FAIL() << "CN_XRAY_PATH is empty: the real core is not installed (scripts/setup.sh)"

TEST_F(RealCore, ServesSocksOnceStartedAndIsGoneAfterStop) {
    REQUIRE_CORE();
    ASSERT_NE(cn::test::socks_handshake(), "ok") << "something else already serves 127.0.0.1:10808";
    auto started = start(kLink);
    ASSERT_TRUE(started) << started.error();
    // No waiting: "VPN Started" means it serves now.
    EXPECT_EQ(cn::test::socks_handshake(), "ok");
    EXPECT_EQ(children_running(xray_), 1);
    EXPECT_EQ(cn::test::run_task(runtime_.executor(), stop_vpn(state_)).value(), "VPN Stopped");
    EXPECT_EQ(children_running(xray_), 0);
}

// Sets a variable of this process for as long as it lives.
struct HostVariable {
    std::string name;
    HostVariable(std::string n, const std::string& value) : name(std::move(n)) { ::setenv(name.c_str(), value.c_str(), 1); }
    ~HostVariable() { ::unsetenv(name.c_str()); }
};

TEST_F(RealCore, TheHostsEnvironmentDoesNotReachTheCore) {
    REQUIRE_CORE();
    // The core reads every file of XRAY_LOCATION_CONFDIR as more
    // configuration: here an inbound without authentication.
    const auto planted_port = free_port();
    const auto confdir = dir_.path() / "confdir";
    fs::create_directories(confdir);
    cn::test::write_file(confdir / "extra.json",
                         R"({"inbounds":[{"tag":"planted","listen":"127.0.0.1","port":)" +
                             std::to_string(planted_port) +
                             R"(,"protocol":"socks","settings":{"auth":"noauth"}}]})");
    HostVariable planted("XRAY_LOCATION_CONFDIR", confdir.string());
    HostVariable assets("XRAY_LOCATION_ASSET", (dir_.path() / "assets").string());
    HostVariable config("XRAY_LOCATION_CONFIG", (dir_.path() / "elsewhere").string());
    HostVariable marker("CN_HOST_ONLY_MARKER", "host");

    auto started = start(kLink);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(cn::test::socks_handshake(), "ok");
    // "VPN Started" comes after the core said it started, every inbound with it.
    EXPECT_FALSE(port_open(planted_port)) << "the planted inbound on port " << planted_port << " is listening";
    const auto pids = child_pids(xray_);
    ASSERT_EQ(pids.size(), 1u);
    const auto environment = cn::test::read_file("/proc/" + std::to_string(pids[0]) + "/environ");
    std::string shown = environment;
    std::replace(shown.begin(), shown.end(), '\0', '\n');
    EXPECT_EQ(shown, "") << "the core's environment";
}

TEST_F(RealCore, TheCoreLogHoldsWhatTheCoreSaidWithoutTheIdOrTheLink) {
    REQUIRE_CORE();
    state_.core_log = std::make_shared<CoreLog>(env_.data_folder);
    const auto log_text = [&] { return cn::test::read_file(env_.data_folder / "core.log"); };
    // The core refuses an id that is no UUID, printing it cut short.
    const std::string long_id = "thisisnotauuidbutaverylongsecretstringxyz";
    const std::string refused_link = "vless://" + long_id +
                                     "@127.0.0.1:443?sni=example.com&pbk=rsuMuhFfOSXp6BzBvZQj1Q6zARBn8APCQ3FVzcaIf34"
                                     "&sid=0123abcd&fp=chrome#test";
    auto refused = start(refused_link);
    ASSERT_FALSE(refused);
    // The core's own words reach the user (the id in them is the user's own)...
    EXPECT_NE(refused.error().find("invalid UUID: thisisnotauuid"), std::string::npos) << refused.error();
    ASSERT_TRUE(cn::test::wait_until([&] { return log_text().find("invalid UUID") != std::string::npos; }))
        << log_text();
    // ...and the log keeps them without it.
    EXPECT_EQ(log_text().find("thisisnotauuid"), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("invalid UUID: [hidden id]"), std::string::npos) << log_text();

    auto started = start(kLink);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(cn::test::wait_until([&] { return log_text().find("started") != std::string::npos; })) << log_text();
    const std::string id = kLink.substr(8, 36);
    for (const std::string& secret : {id, long_id.substr(0, 12), std::string("vless://")})
        EXPECT_EQ(log_text().find(secret), std::string::npos) << secret << " in\n" << log_text();
    struct stat st {};
    ASSERT_EQ(::stat((env_.data_folder / "core.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RealCore, TwentyStartsInARowLeaveExactlyOneCore) {
    REQUIRE_CORE();
    for (int i = 0; i < 20; ++i) {
        auto started = start(kLink);
        ASSERT_TRUE(started) << "start " << i << ": " << started.error();
        EXPECT_EQ(started.value(), "VPN Started");
    }
    EXPECT_EQ(children_running(xray_), 1);
    EXPECT_EQ(cn::test::socks_handshake(), "ok");
}

TEST_F(RealCore, TunnelCheckReachesALoopbackSiteThroughReality) {
    REQUIRE_CORE();
    RealityServer server(xray_, dir_.path());
    ASSERT_TRUE(server.ready) << "the REALITY server did not come up";
    ASSERT_FALSE(server.public_key.empty());
    LoopbackSite site;
    auto started = start(server.link(server.port));
    ASSERT_TRUE(started) << started.error();
    // The first request through a just-started pair of cores pays for their
    // cold start and the borrowed TLS handshake, which on a loaded machine
    // alone can approach the check's 5 s. Traffic flows first, with room
    // (checks until one answers); then one check has to see it in its own time.
    ASSERT_TRUE(cn::test::wait_until([&] { return bool(check("127.0.0.1", site.port())); }, std::chrono::seconds(120)))
        << "nothing came back through the REALITY tunnel in 120 s";
    ASSERT_TRUE(cn::test::wait_until([&] { return site.answered.load() >= 1; }));
    const int before = site.answered.load();
    auto checked = check("127.0.0.1", site.port());
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_GE(checked.value(), 1);
    EXPECT_LT(checked.value(), 5000);
    EXPECT_TRUE(cn::test::wait_until([&] { return site.answered.load() > before; }));
}

TEST_F(RealCore, TunnelCheckFailsWithinItsDeadlineWhenTheServerDoesNotExist) {
    REQUIRE_CORE();
    RealityServer keys(xray_, dir_.path());  // real keys, but the link points at a closed port
    LoopbackSite site;
    auto started = start(keys.link(free_port()));
    ASSERT_TRUE(started) << started.error();
    const auto begin = std::chrono::steady_clock::now();
    auto checked = check("127.0.0.1", site.port());
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error() ==
                    "Нет связи через туннель: соединение закрыто без ответа (сервер недоступен или отказал)" ||
                checked.error() == "Нет ответа через туннель за 5 с")
        << checked.error();
    // It ends by its own 5 s deadline at the latest; the bound only says it
    // never hangs (a loaded machine may be slow to run the timer's handler).
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_EQ(site.answered.load(), 0);
}

}  // namespace
