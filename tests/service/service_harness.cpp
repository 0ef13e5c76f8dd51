#include "service_harness.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "node_catalog.h"

namespace cn::service::testing {

namespace {
std::filesystem::path make_temp_dir() {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / ("cn-service-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    return dir;
}
}  // namespace

ServiceHarness::ServiceHarness(HarnessOptions options)
    : dir_(make_temp_dir()), now_(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))) {
    auto store = AccountStore::open(db_path().string(), options.nodes.empty() ? demo_nodes() : options.nodes);
    if (!store) throw std::runtime_error(store.error());
    outbox_ = std::make_unique<Outbox>(options.dev_outbox, [this](const std::string& line) {
        std::lock_guard lock(log_mutex_);
        log_.push_back(line);
    });
    service_ = std::make_unique<AccountService>(std::move(store).value(), options.rules, *outbox_,
                                                [this] { return now_.load(); });
    auto server = ApiServer::create(*service_, ServerConfig{CorsPolicy(options.cors_origins), std::nullopt,
                                                            options.dev_outbox, 4});
    if (!server) throw std::runtime_error(server.error());
    server_ = std::move(server).value();
    auto port = server_->bind("127.0.0.1", 0);
    if (!port) throw std::runtime_error(port.error());
    port_ = port.value();
    thread_ = std::thread([this] { server_->run(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServiceHarness::~ServiceHarness() {
    server_->stop();
    thread_.join();
    server_.reset();
    service_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

httplib::Client ServiceHarness::client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(std::chrono::seconds(5));
    c.set_read_timeout(std::chrono::seconds(5));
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

}  // namespace cn::service::testing
