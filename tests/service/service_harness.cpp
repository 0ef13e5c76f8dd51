/*
 * Starts an account service inside the test process, or the service executable as a child, and
 * gives tests the calls to drive it. The in-process harness picks a database, builds outbox,
 * service and server in that order, then serves HTTP on its own thread; its destructor stops that
 * thread before taking the rest apart. The request helpers go through the loopback port, so
 * signing in passes the real routes, with the code read back from the outbox. The child process is
 * followed through two pipes.
 */
#include "service_harness.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <stdexcept>

#include "node_catalog.h"
#include "store_factory.h"

namespace cn::service::testing {

namespace {
std::filesystem::path make_temp_dir() {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / ("cn-service-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

// Takes statements that return no rows: a SELECT ends in PGRES_TUPLES_OK and would count as an
// error. The message is copied into error before PQclear and PQfinish free libpq's memory, so the
// throw can wait until both have run.
void cluster_exec(const std::string& sql) {
    PGconn* c = PQconnectdb(postgres_cluster_url().c_str());
    std::string error;
    if (PQstatus(c) != CONNECTION_OK) {
        error = PQerrorMessage(c);
    } else {
        PGresult* r = PQexec(c, sql.c_str());
        if (PQresultStatus(r) != PGRES_COMMAND_OK) error = PQresultErrorMessage(r);
        PQclear(r);
    }
    PQfinish(c);
    if (!error.empty()) throw std::runtime_error("test PostgreSQL: " + sql + ": " + error);
}

SignInRules roomy_rules() {
    SignInRules r;
    r.code_cooldown = std::chrono::seconds(0);
    r.codes_per_hour = 1'000'000;
    r.client_calls_per_minute = 1'000'000;
    r.failed_verifications_per_minute = 1'000'000;
    r.codes_per_day = 1'000'000;
    return r;
}

std::string postgres_cluster_url() {
    if (const char* url = std::getenv("CN_TEST_POSTGRES_URL"); url && *url) return url;
    // The ctest fixture writes the URL of the cluster it started here.
    if (const char* file = std::getenv("CN_TEST_POSTGRES_URL_FILE"); file && *file) {
        std::ifstream in(file);
        std::string url;
        if (std::getline(in, url) && !url.empty()) return url;
    }
    throw std::runtime_error(
        "no test PostgreSQL cluster: set CN_TEST_POSTGRES_URL or run through ctest, whose fixture starts one");
}

PostgresDatabase::PostgresDatabase() {
    std::random_device rd;
    name_ = "cn_test_" + std::to_string(rd()) + "_" + std::to_string(rd());
    cluster_exec("CREATE DATABASE " + name_);
    // The cluster URL names the maintenance database last: swap it.
    std::string base = postgres_cluster_url();
    // Everything after the last slash is replaced: a URL ending in :5432/postgres ends in
    // :5432/cn_test_1_2 for that name. The cluster URL must therefore end in the database name,
    // with no parameters behind it.
    url_ = base.substr(0, base.rfind('/') + 1) + name_;
}

PostgresDatabase::~PostgresDatabase() {
    // An exception leaving a destructor ends the program, so a failed drop is only printed. FORCE
    // disconnects sessions still open on the database, which would otherwise block the drop.
    try {
        cluster_exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

const char* backend_name(Backend b) { return b == Backend::sqlite ? "sqlite" : "postgresql"; }

ServiceHarness::ServiceHarness(HarnessOptions options)
    : dir_(make_temp_dir()),
      now_(options.start.value_or(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)))) {
    // A shared database leaves pg_ null, so this harness does not drop it; whoever created it must
    // outlive this harness.
    if (!options.shared_db.empty()) {
        db_ = options.shared_db;
    } else if (options.backend == Backend::postgresql) {
        pg_ = std::make_unique<PostgresDatabase>();
        db_ = pg_->url();
    } else {
        db_ = (dir_ / "service.sqlite3").string();
    }
    auto store = open_account_store(db_, options.nodes.empty() ? demo_nodes() : options.nodes, options.threads);
    if (!store) throw std::runtime_error(store.error());
    outbox_ = std::make_unique<Outbox>(options.dev_outbox, [this](const std::string& line) {
        std::lock_guard lock(log_mutex_);
        log_.push_back(line);
    });
    service_ = std::make_unique<AccountService>(std::move(store).value(), options.rules, *outbox_, options.code_key,
                                                [this] { return now_.load(); });
    ServerConfig config{RouteConfig{CorsPolicy(options.cors_origins), options.dev_outbox,
                                    options.dev_outbox || options.rules.demo_client_id.has_value()}, std::nullopt,
                        options.threads, options.limits};
    auto server = ApiServer::create(*service_, std::move(config));
    if (!server) throw std::runtime_error(server.error());
    server_ = std::move(server).value();
    // Port 0 lets the system pick a free port, so harnesses can run side by side. The constructor
    // returns only once the server runs, so a test can connect at once.
    auto port = server_->bind("127.0.0.1", 0);
    if (!port) throw std::runtime_error(port.error());
    port_ = port.value();
    thread_ = std::thread([this] { server_->run(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServiceHarness::~ServiceHarness() {
    // The order matters: the thread ends before anything it uses goes, the server goes before the
    // service it was given, and the service with its store goes before the PostgreSQL database is
    // dropped.
    server_->stop();
    thread_.join();
    server_.reset();
    service_.reset();
    pg_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path ServiceHarness::db_path() const {
    return pg_ || is_postgres_url(db_) ? std::filesystem::path() : std::filesystem::path(db_);
}

httplib::Client ServiceHarness::client() const {
    httplib::Client c("127.0.0.1", port_);
    // Upper bounds only: a loaded machine may take seconds to answer.
    c.set_connection_timeout(std::chrono::seconds(60));
    c.set_read_timeout(std::chrono::seconds(60));
    return c;
}

std::vector<std::string> ServiceHarness::log_lines() const {
    std::lock_guard lock(log_mutex_);
    return log_;
}

httplib::Result ServiceHarness::post_json(const std::string& path, const std::string& body) const {
    return client().Post(path, body, "application/json");
}

httplib::Result ServiceHarness::get(const std::string& path, const std::string& token) const {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return client().Get(path, h);
}

httplib::Result ServiceHarness::post(const std::string& path, const std::string& token) const {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return client().Post(path, h, "", "application/json");
}

std::string ServiceHarness::latest_code(const std::string& email) const {
    // Encoding matters for a plus sign, which a query string would otherwise turn into a space.
    auto r = client().Get("/api/dev/outbox?email=" + httplib::detail::encode_query_param(email));
    if (!r || r->status != 200) throw std::runtime_error("no code in the outbox for " + email);
    return body_of(r).at("code").get<std::string>();
}

std::string ServiceHarness::sign_in(const std::string& email) const {
    nlohmann::json req{{"email", email}};
    auto r = post_json("/api/auth/request-code", req.dump());
    if (!r || r->status != 200) throw std::runtime_error("request-code failed for " + email);
    req["code"] = latest_code(email);
    r = post_json("/api/auth/verify", req.dump());
    if (!r || r->status != 200) throw std::runtime_error("verify failed for " + email);
    return body_of(r).at("access_token").get<std::string>();
}

nlohmann::json body_of(const httplib::Result& r) {
    if (!r) throw std::runtime_error("no response: " + httplib::to_string(r.error()));
    return nlohmann::json::parse(r->body);
}

ServiceProcess::ServiceProcess(const std::string& executable, std::vector<std::string> args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char*> argv{const_cast<char*>(executable.c_str())};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process; the parent sees status 127.
        _exit(127);
    }
    // The parent must drop its copies of the write ends, or reading would never reach the end
    // after the child exits.
    close(out[1]);
    close(err[1]);
    out_ = fdopen(out[0], "r");
    err_ = fdopen(err[0], "r");
}

ServiceProcess::~ServiceProcess() {
    // status_ stays -1 until finish() reaps the child; after that the pid may belong to another
    // process and must not be killed.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
    if (err_) fclose(err_);
}

std::optional<std::string> ServiceProcess::next_line() {
    char buf[4096];
    // Blocks until a line or the end of output arrives; a line over 4095 bytes comes back in
    // pieces.
    if (!fgets(buf, sizeof buf, out_)) return std::nullopt;
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    log_ += line + "\n";
    return line;
}

std::string ServiceProcess::line_starting(const std::string& prefix) {
    while (auto line = next_line())
        if (line->rfind(prefix, 0) == 0) return *line;
    return "";
}

int ServiceProcess::port() {
    std::smatch m;
    std::string line = line_starting("cn-account-service: listening on ");
    // A line ending in :8787/api gives 8787. When the output ends first, line is empty and nothing
    // matches. The line needs a name of its own because m points into it.
    if (!std::regex_search(line, m, std::regex(":([0-9]+)/api$")))
        throw std::runtime_error("no start line; stderr: " + stderr_text());
    return std::stoi(m[1]);
}

// Polls every 10 ms and kills the child after 120 s, so a hanging one can't block the test
// forever. A normal exit gives its own status; SIGKILL, signal 9, gives 137. The child is reaped
// here, so call this or stop() once.
int ServiceProcess::finish() {
    int st = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (waitpid(pid_, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

int ServiceProcess::stop() {
    kill(pid_, SIGTERM);
    int st = finish();
    while (next_line()) {
    }
    return st;
}

// Reads until standard error is closed, so it waits while the child runs; a second call finds
// nothing new.
std::string ServiceProcess::stderr_text() {
    std::string text;
    char buf[4096];
    while (fgets(buf, sizeof buf, err_)) text += buf;
    return text;
}

}  // namespace cn::service::testing
