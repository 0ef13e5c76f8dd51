#include "api_server.h"

#include <httplib.h>

#include <cstdio>

namespace cn::service {

namespace {
constexpr std::size_t kMaxBody = 64 * 1024;

void send(httplib::Response& res, const ApiReply& reply) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_content(reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

std::optional<std::string_view> header(const httplib::Request& req, const char* name) {
    auto it = req.headers.find(name);
    if (it == req.headers.end()) return std::nullopt;
    return std::string_view(it->second);
}

const char* status_detail(int status) {
    switch (status) {
        case 400: return "Некорректный запрос";
        case 404: return "Не найдено";
        case 405: return "Метод не поддерживается";
        case 413: return "Слишком большой запрос";
        case 414: return "Слишком длинный адрес запроса";
        case 416: return "Некорректный диапазон";
        default: return status >= 500 ? "Внутренняя ошибка сервера" : "Ошибка запроса";
    }
}
}  // namespace

struct ApiServer::Impl {
    AccountService& service;
    ServerConfig config;
    std::unique_ptr<httplib::Server> http;

    void install_cors();
    void install_routes();
    void install_errors();
};

void ApiServer::Impl::install_cors() {
    // Preflights never reach the routes: they carry no credentials.
    http->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
        if (config.cors.allows(req.get_header_value("Origin"))) {
            res.status = 204;
            res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
            res.set_header("Access-Control-Max-Age", "600");
        } else {
            send(res, error_reply(403, "Источник запроса не разрешён"));
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    // Every answer, errors included, so the page can read error details.
    http->set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Vary", "Origin");
        std::string origin = req.get_header_value("Origin");
        if (config.cors.allows(origin)) res.set_header("Access-Control-Allow-Origin", origin);
    });
}

void ApiServer::Impl::install_routes() {
    http->Post("/api/auth/request-code", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, service.request_code(req.body));
    });
    http->Post("/api/auth/verify", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, service.verify(req.body));
    });
    http->Get("/api/nodes/?", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, service.list_nodes(header(req, "Authorization")));
    });
    http->Get(R"(/api/users/me/config/([^/]*))", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, service.node_config(header(req, "Authorization"), req.matches[1].str()));
    });
    http->Get("/api/users/me", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, service.me(header(req, "Authorization")));
    });
    // No body is needed here. A POST without Content-Length has an empty
    // body, but httplib would wait for the peer to close before routing it
    // (curl -X POST does this), so the body is read only when announced.
    http->Post("/api/users/me/logout-all",
               [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                   if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
                       reader([](const char*, std::size_t) { return true; });
                   send(res, service.logout_all(header(req, "Authorization")));
               });
    if (config.dev_outbox) {
        http->Get("/api/dev/outbox", [this](const httplib::Request& req, httplib::Response& res) {
            std::optional<std::string> email;
            if (req.has_param("email")) email = req.get_param_value("email");
            send(res, service.dev_outbox(email ? std::optional<std::string_view>(*email) : std::nullopt));
        });
    }
}

void ApiServer::Impl::install_errors() {
    // httplib's own refusals (no route, body too large) get the JSON error
    // body the client reads; replies that already have one keep it.
    httplib::Server::HandlerWithResponse on_error = [](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        send(res, error_reply(res.status, status_detail(res.status)));
        return httplib::Server::HandlerResponse::Handled;
    };
    http->set_error_handler(std::move(on_error));
    http->set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "cn-account-service: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(),
                     what.c_str());
        send(res, error_reply(500, status_detail(500)));
    });
}

Result<std::unique_ptr<ApiServer>> ApiServer::create(AccountService& service, ServerConfig config) {
    auto impl = std::make_unique<Impl>(Impl{service, std::move(config), nullptr});
    if (impl->config.tls) {
        impl->http = std::make_unique<httplib::SSLServer>(impl->config.tls->cert.c_str(), impl->config.tls->key.c_str());
        if (!impl->http->is_valid())
            return Error{"cannot load TLS certificate " + impl->config.tls->cert + " or key " + impl->config.tls->key};
    } else {
        impl->http = std::make_unique<httplib::Server>();
    }
    std::size_t threads = static_cast<std::size_t>(impl->config.threads);
    impl->http->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    impl->http->set_payload_max_length(kMaxBody);
    // httplib's default adds SO_REUSEPORT, which lets a second service
    // start on a port already in use and quietly share its connections.
    impl->http->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    impl->http->set_keep_alive_max_count(1000);
    // Headers and body go out in separate writes; without this, Nagle and
    // delayed ACKs add about 40 ms to every answer on a kept-alive line.
    impl->http->set_tcp_nodelay(true);
    impl->install_cors();
    impl->install_routes();
    impl->install_errors();
    return std::unique_ptr<ApiServer>(new ApiServer(std::move(impl)));
}

ApiServer::ApiServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ApiServer::~ApiServer() = default;

Result<int> ApiServer::bind(const std::string& host, int port) {
    if (port == 0) {
        int bound = impl_->http->bind_to_any_port(host);
        if (bound < 0) return Error{"cannot listen on " + host};
        return bound;
    }
    if (!impl_->http->bind_to_port(host, port)) return Error{"cannot listen on " + host + ":" + std::to_string(port)};
    return port;
}

bool ApiServer::run() { return impl_->http->listen_after_bind(); }
void ApiServer::stop() { impl_->http->stop(); }
bool ApiServer::is_running() const { return impl_->http->is_running(); }
const char* ApiServer::scheme() const { return impl_->config.tls ? "https" : "http"; }

}  // namespace cn::service
