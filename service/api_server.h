#pragma once
// HTTP(S) front of the account service on Boost.Beast. Connections are read
// asynchronously by a few I/O threads; only a whole request reaches a worker,
// so slow or idle connections never hold one.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "account_service.h"
#include "api_routes.h"
#include "common/result.h"

namespace cn::service {

struct TlsFiles {
    std::string cert;
    std::string key;
};

struct HttpLimits {
    std::size_t header_bytes = 16 * 1024;  // request line and headers together
    std::size_t header_fields = 100;
    std::size_t body_bytes = 64 * 1024;
    // A whole request, from its first byte (or the end of the previous
    // one) to its last, however slowly it trickles in.
    std::chrono::milliseconds read_deadline{10'000};
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idle_timeout{5'000};
    std::chrono::milliseconds write_deadline{10'000};
    // At most this many connections at once; when all are taken, a new one
    // takes the slot of one that is only waiting (see ConnectionTable).
    std::size_t max_connections = 1024;
    // At most this many from one source (an IPv4 address, an IPv6 /64).
    std::size_t connections_per_source = 64;
};

struct ServerConfig {
    RouteConfig routes;
    std::optional<TlsFiles> tls;
    int threads = 8;  // request workers
    HttpLimits limits;
};

class ApiServer {
public:
    static Result<std::unique_ptr<ApiServer>> create(AccountService& service, ServerConfig config);
    ~ApiServer();

    // Binds and listens; port 0 picks a free one. Returns the bound port.
    Result<int> bind(const std::string& host, int port);
    // Serves until stop(); returns false when serving failed.
    bool run();
    // Safe from any thread, also before run().
    void stop();
    bool is_running() const;
    const char* scheme() const;

    struct Impl;

private:
    explicit ApiServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace cn::service
