#pragma once
// HTTP(S) front of the account service: routes under /api, CORS, JSON
// errors for everything httplib answers by itself.
#include <memory>
#include <optional>
#include <string>

#include "account_service.h"
#include "common/result.h"
#include "cors_policy.h"

namespace cn::service {

struct TlsFiles {
    std::string cert;
    std::string key;
};

struct ServerConfig {
    CorsPolicy cors{CorsPolicy::default_patterns()};
    std::optional<TlsFiles> tls;
    bool dev_outbox = false;
    int threads = 8;
};

class ApiServer {
public:
    static Result<std::unique_ptr<ApiServer>> create(AccountService& service, ServerConfig config);
    ~ApiServer();

    // Binds and listens; port 0 picks a free one. Returns the bound port.
    Result<int> bind(const std::string& host, int port);
    // Serves until stop(); returns false when serving failed.
    bool run();
    // Safe from any thread.
    void stop();
    bool is_running() const;
    const char* scheme() const;

private:
    struct Impl;
    explicit ApiServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace cn::service
