#pragma once
// A real account service on a loopback port with its own database (a SQLite
// file, or a fresh database on the test PostgreSQL cluster) and a clock the
// test moves by hand, plus a client for it; and the service executable as a
// child process.
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account_service.h"
#include "api_server.h"
#include "outbox.h"

namespace cn::service::testing {

// Rules loose enough that only the limits a test sets get in its way.
SignInRules roomy_rules();

// The test cluster's URL from CN_TEST_POSTGRES_URL (set by the ctest
// fixture that starts it); a missing cluster fails the test that needs it.
std::string postgres_cluster_url();

// Runs one statement on the cluster's maintenance database as its superuser.
void cluster_exec(const std::string& sql);

// A database of its own on the test cluster, dropped at the end.
class PostgresDatabase {
public:
    PostgresDatabase();
    ~PostgresDatabase();
    const std::string& url() const { return url_; }

private:
    std::string name_;
    std::string url_;
};

enum class Backend { sqlite, postgresql };
const char* backend_name(Backend b);

struct HarnessOptions {
    SignInRules rules = roomy_rules();
    bool dev_outbox = true;
    std::vector<std::string> cors_origins = CorsPolicy::default_patterns();
    std::vector<Node> nodes;  // empty: the demo nodes
    Backend backend = Backend::sqlite;
    // Set: use this database (two harnesses can share one) instead of a new one.
    std::string shared_db;
    std::string code_key = std::string(32, 'k');
    int threads = 4;
    HttpLimits limits;
    // Set: the clock starts here (harnesses sharing a database agree on time).
    std::optional<std::chrono::system_clock::time_point> start;
};

class ServiceHarness {
public:
    explicit ServiceHarness(HarnessOptions options = {});
    ~ServiceHarness();

    int port() const { return port_; }
    // The SQLite file (empty path for PostgreSQL).
    std::filesystem::path db_path() const;
    const std::string& db() const { return db_; }
    AccountStore& store() { return service_->store(); }
    // The service itself, for callers the loopback HTTP client cannot be
    // (other source addresses).
    AccountService& service() { return *service_; }
    httplib::Client client() const;
    void advance(std::chrono::seconds by) { now_.store(now_.load() + by); }
    std::vector<std::string> log_lines() const;

    httplib::Result post_json(const std::string& path, const std::string& body) const;
    httplib::Result get(const std::string& path, const std::string& token = "") const;
    httplib::Result post(const std::string& path, const std::string& token) const;
    // Latest code from the development outbox, over HTTP.
    std::string latest_code(const std::string& email) const;
    // Request a code and verify it; returns the access token.
    std::string sign_in(const std::string& email) const;

private:
    std::filesystem::path dir_;
    std::unique_ptr<PostgresDatabase> pg_;
    std::string db_;
    std::atomic<std::chrono::system_clock::time_point> now_;
    mutable std::mutex log_mutex_;
    std::vector<std::string> log_;
    std::unique_ptr<Outbox> outbox_;
    std::unique_ptr<AccountService> service_;
    std::unique_ptr<ApiServer> server_;
    std::thread thread_;
    int port_ = 0;
};

nlohmann::json body_of(const httplib::Result& r);

// The cn-account-service executable as a child process; standard output
// and standard error go to pipes. Killed at the end unless it was reaped.
class ServiceProcess {
public:
    ServiceProcess(const std::string& executable, std::vector<std::string> args);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Next line of standard output without its newline; none at the end.
    std::optional<std::string> next_line();
    // Reads standard output up to the first line starting with `prefix`.
    std::string line_starting(const std::string& prefix);
    // The port from the start line "listening on SCHEME://HOST:PORT/api".
    int port();
    // Every line read so far.
    const std::string& log() const { return log_; }
    // Exit status (128 + signal when killed); a child still running after
    // 20 s is killed.
    int finish();
    // SIGTERM, then the exit status; the rest of standard output is read.
    int stop();
    std::string stderr_text();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    FILE* err_ = nullptr;
    int status_ = -1;
    std::string log_;
};

}  // namespace cn::service::testing
