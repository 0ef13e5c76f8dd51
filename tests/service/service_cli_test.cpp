// The cn-account-service executable as a child process: its command line,
// exit statuses, start-up line, --nodes, HTTPS and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "service_harness.h"
#include "../support/temp_dir.h"

#ifndef CN_ACCOUNT_SERVICE_EXE
#error "CN_ACCOUNT_SERVICE_EXE must name the service executable"
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct TempDir : cn::test::TempDir {
    TempDir() : cn::test::TempDir("cn-service-cli-") {}
};

// The service executable, read line by line.
struct Child : cn::service::testing::ServiceProcess {
    explicit Child(std::vector<std::string> args) : ServiceProcess(CN_ACCOUNT_SERVICE_EXE, std::move(args)) {}
    int port_from_start_line(const std::string& scheme) {
        std::string line = next_line().value_or("");
        std::smatch m;
        if (!std::regex_match(line, m, std::regex("cn-account-service: listening on " + scheme +
                                                  "://127\\.0\\.0\\.1:([0-9]+)/api")))
            throw std::runtime_error("unexpected start line: " + line + " / stderr: " + stderr_text());
        return std::stoi(m[1]);
    }
    std::string rest_of_stdout() {
        std::string out;
        while (auto l = next_line()) out += *l + "\n";
        return out;
    }
};

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

template <class Client>
std::string sign_in(Client& c, const std::string& email) {
    c.Post("/api/auth/request-code", json{{"email", email}}.dump(), "application/json");
    auto letter = c.Get("/api/dev/outbox?email=" + email);
    if (!letter || letter->status != 200) throw std::runtime_error("no letter");
    auto r = c.Post("/api/auth/verify", json{{"email", email}, {"code", json::parse(letter->body)["code"]}}.dump(),
                    "application/json");
    if (!r || r->status != 200) throw std::runtime_error("verify failed");
    return json::parse(r->body)["access_token"];
}

const char* kNodesFile = R"([{"id": 11, "name": "🇳🇱 Локальный", "ip_address": "127.0.0.1", "server_name": "local",
  "port": 10443, "sni": "www.example.com", "public_key": "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw",
  "short_id": "6ba85179e30d4fc2", "img_url": null}])";

TEST(ServiceCli, HelpExitsZeroAndNamesTheOptions) {
    Child c({"--help"});
    std::string text = c.rest_of_stdout();
    EXPECT_EQ(c.finish(), 0);
    for (const char* opt : {"--host", "--port", "--db", "--tls-cert", "--tls-key", "--cors-origin", "--nodes",
                            "--code-ttl", "--code-tries", "--dev-outbox", "--smtp-url", "--smtp-from", "--smtp-user",
                            "CN_SMTP_PASSWORD", "--code-key", "--token-days", "--codes-per-day", "--code-cooldown",
                            "--codes-per-hour", "--client-rate", "--verify-breaker", "postgresql://"})
        EXPECT_NE(text.find(opt), std::string::npos) << opt;
}

TEST(ServiceCli, BadCommandLinesExitTwoWithOneLine) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--port", "x"}, {"--tls-cert", "only.pem"}, {"--what"}, {"--cors-origin", "*"},
             // Development aids hand codes out: never off loopback.
             {"--host", "0.0.0.0", "--dev-outbox", "--smtp-url", "smtp://127.0.0.1:25", "--smtp-from", "a@b.cd"},
             {"--host", "192.0.2.1"}, {"--host", "::"}}) {
        SCOPED_TRACE(args[0]);
        Child c(args);
        EXPECT_EQ(c.finish(), 2);
        std::string err = c.stderr_text();
        EXPECT_EQ(err.rfind("cn-account-service: ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST(ServiceCli, StartFailuresExitOneWithOneLine) {
    TempDir dir;
    write_file(dir.path() / "broken.json", "[{\"name\": 1}]");
    // A port that is taken.
    httplib::Server holder;
    int taken = holder.bind_to_any_port("127.0.0.1");
    const std::vector<std::vector<std::string>> cases = {
        {"--db", (dir.path() / "a.db").string(), "--nodes", (dir.path() / "missing.json").string(), "--port", "0"},
        {"--db", (dir.path() / "b.db").string(), "--nodes", (dir.path() / "broken.json").string(), "--port", "0"},
        {"--db", (dir.path() / "no/such/dir/c.db").string(), "--port", "0"},
        {"--db", (dir.path() / "d.db").string(), "--port", std::to_string(taken)},
        {"--db", "postgresql://nobody@127.0.0.1:1/none", "--port", "0"},
        {"--db", (dir.path() / "f.db").string(), "--code-key", (dir.path() / "no/such/dir/key").string(), "--port", "0"},
        {"--db", (dir.path() / "e.db").string(), "--port", "0", "--tls-cert", (dir.path() / "none.pem").string(),
         "--tls-key", (dir.path() / "none.key").string()},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[1] + " " + args.back());
        Child c(args);
        EXPECT_EQ(c.finish(), 1);
        std::string err = c.stderr_text();
        EXPECT_EQ(err.rfind("cn-account-service: ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST(ServiceCli, ServesTheNodesFileAndStopsCleanlyOnSigterm) {
    TempDir dir;
    write_file(dir.path() / "nodes.json", kNodesFile);
    Child svc({"--port", "0", "--db", (dir.path() / "s.db").string(), "--nodes", (dir.path() / "nodes.json").string(),
               "--dev-outbox"});
    int port = svc.port_from_start_line("http");
    httplib::Client c("127.0.0.1", port);
    std::string token = sign_in(c, "cli@example.com");
    auto nodes = c.Get("/api/nodes/", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(nodes);
    json list = json::parse(nodes->body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], 11);
    EXPECT_EQ(list[0]["name"], "🇳🇱 Локальный");
    auto config = c.Get("/api/users/me/config/11", {{"Authorization", "Bearer " + token}});
    EXPECT_NE(json::parse(config->body)["vless_link"].get<std::string>().find("@127.0.0.1:10443?"), std::string::npos);

    EXPECT_EQ(svc.stop(), 0);
    // stop() has read the log to its end.
    const std::string& out = svc.log();
    EXPECT_NE(out.find("sign-in code for cli@example.com: "), std::string::npos) << out;
    EXPECT_NE(out.find("stopped"), std::string::npos) << out;
}

// The demo servers accept one client id, so every user's link carries it.
TEST(ServiceCli, DemoClientIdGoesIntoEveryUsersLink) {
    TempDir dir;
    write_file(dir.path() / "nodes.json", kNodesFile);
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    Child svc({"--port", "0", "--db", (dir.path() / "s.db").string(), "--nodes", (dir.path() / "nodes.json").string(),
               "--demo-client-id", id, "--dev-outbox"});
    int port = svc.port_from_start_line("http");
    httplib::Client c("127.0.0.1", port);
    for (const char* email : {"first@example.com", "second@example.com"}) {
        SCOPED_TRACE(email);
        std::string token = sign_in(c, email);
        auto config = c.Get("/api/users/me/config/11", {{"Authorization", "Bearer " + token}});
        ASSERT_TRUE(config);
        EXPECT_EQ(json::parse(config->body)["vless_link"].get<std::string>().rfind("vless://" + id + "@127.0.0.1:10443?", 0),
                  0u)
            << config->body;
    }
    EXPECT_EQ(svc.stop(), 0);
}

TEST(ServiceCli, ServesHttpsWithTheGivenCertificate) {
    TempDir dir;
    std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                      key + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make a test certificate";
    Child svc({"--port", "0", "--db", (dir.path() / "s.db").string(), "--tls-cert", cert, "--tls-key", key,
               "--dev-outbox"});
    int port = svc.port_from_start_line("https");
    httplib::SSLClient c("127.0.0.1", port);
    c.set_ca_cert_path(cert.c_str());
    c.enable_server_certificate_verification(true);
    std::string token = sign_in(c, "tls@example.com");
    auto me = c.Get("/api/users/me", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(me);
    EXPECT_EQ(json::parse(me->body)["email"], "tls@example.com");
    // Plain HTTP to the TLS port gets no answer.
    httplib::Client plain("127.0.0.1", port);
    plain.set_read_timeout(std::chrono::seconds(2));
    auto r = plain.Get("/api/nodes/");
    EXPECT_TRUE(!r || r->status >= 400);
    EXPECT_EQ(svc.stop(), 0);
}

}  // namespace
