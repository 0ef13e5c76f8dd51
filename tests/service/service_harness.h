#pragma once
// A real account service on a loopback port with its own SQLite file and a
// clock the test moves by hand, plus a client for it.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_service.h"
#include "api_server.h"
#include "outbox.h"

namespace cn::service::testing {

struct HarnessOptions {
    SignInRules rules;
    bool dev_outbox = true;
    std::vector<std::string> cors_origins = CorsPolicy::default_patterns();
    std::vector<Node> nodes;  // empty: the demo nodes
};

class ServiceHarness {
public:
    explicit ServiceHarness(HarnessOptions options = {});
    ~ServiceHarness();

    int port() const { return port_; }
    std::filesystem::path db_path() const { return dir_ / "service.sqlite3"; }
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

}  // namespace cn::service::testing
