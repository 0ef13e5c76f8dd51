#include "api_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "client_prefix.h"
#include "connection_table.h"

namespace cn::service {

namespace {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr int kIoThreads = 2;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// A connection the server may close to give its slot to a new one.
class Droppable {
public:
    virtual ~Droppable() = default;
    // Safe from any thread.
    virtual void drop() = 0;
};
}  // namespace

struct ApiServer::Impl {
    AccountService& service;
    ServerConfig config;
    // Connections outlive the context that destroys them, so the table does.
    std::mutex slots_mutex;
    std::optional<ConnectionTable> slots;
    std::unordered_map<ConnectionTable::Id, std::weak_ptr<Droppable>> holders;
    std::atomic<bool> running{false};
    std::optional<net::ssl::context> tls;
    net::io_context ioc{kIoThreads};
    tcp::acceptor acceptor{ioc};
    net::steady_timer accept_pause{ioc};
    net::thread_pool workers;

    Impl(AccountService& s, ServerConfig c)
        : service(s), config(std::move(c)), workers(static_cast<std::size_t>(config.threads)) {}

    void accept();
    void admit(tcp::socket socket);
    void set_busy(ConnectionTable::Id id, bool busy) {
        std::lock_guard lock(slots_mutex);
        slots->set_busy(id, busy, ConnectionTable::Clock::now());
    }
    void forget(ConnectionTable::Id id) {
        std::lock_guard lock(slots_mutex);
        slots->remove(id);
        holders.erase(id);
    }
};

namespace {

// One connection, read and written on its own strand; a request is handed
// to a worker only once it has arrived whole.
template <class Stream>
class Session : public Droppable, public std::enable_shared_from_this<Session<Stream>> {
public:
    Session(ApiServer::Impl& server, tcp::socket&& socket, std::string client, ConnectionTable::Id id)
        : server_(server), stream_(make_stream(server, std::move(socket))), client_(std::move(client)), id_(id) {}
    ~Session() override { server_.forget(id_); }

    void drop() override {
        net::post(stream_.get_executor(), [self = this->shared_from_this()] { self->lowest().close(); });
    }

    void start() {
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            lowest().expires_after(server_.config.limits.read_deadline);
            stream_.async_handshake(net::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) self->read();
                                    });
        } else {
            read();
        }
    }

private:
    static Stream make_stream(ApiServer::Impl& server, tcp::socket&& socket) {
        if constexpr (std::is_same_v<Stream, TlsStream>)
            return Stream(std::move(socket), *server.tls);
        else
            return Stream(std::move(socket));
    }

    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
    const HttpLimits& limits() const { return server_.config.limits; }

    void read() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits().header_bytes));
        parser_->body_limit(limits().body_bytes);
        // One deadline for the whole request: trickling bytes do not
        // move it on.
        lowest().expires_after(first_ ? limits().read_deadline : limits().idle_timeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                    self->on_header(ec);
                                });
    }

    void on_header(beast::error_code ec) {
        if (ec) return on_read_error(ec);
        const auto& head = parser_->get();
        if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > limits().header_fields)
            return send(refusal(431), false, head.version());
        if (beast::iequals(head[http::field::expect], "100-continue")) {
            auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, head.version());
            http::async_write(stream_, *go_on, [self = this->shared_from_this(), go_on](beast::error_code ec2, std::size_t) {
                if (ec2) return;
                self->read_body();
            });
            return;
        }
        read_body();
    }

    void read_body() {
        http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->on_read_error(ec);
            self->dispatch();
        });
    }

    void on_read_error(beast::error_code ec) {
        unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
        if (ec == http::error::header_limit) return send(refusal(431), false, version);
        if (ec == http::error::body_limit) return send(refusal(413), false, version);
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted)
            return close();
        // Anything else the parser refuses is a malformed request.
        if (ec.category() == http::make_error_code(http::error::bad_target).category())
            return send(refusal(400), false, version);
        close();
    }

    void dispatch() {
        auto message = parser_->release();
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message)
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        request.body = std::move(message.body());
        request.client = client_;
        bool keep_alive = message.keep_alive();
        unsigned version = message.version();
        lowest().expires_never();
        server_.set_busy(id_, true);
        net::post(server_.workers, [self = this->shared_from_this(), request = std::move(request), keep_alive,
                                    version]() mutable {
            HttpReply reply = self->handle(request);
            net::post(self->stream_.get_executor(), [self, reply = std::move(reply), keep_alive, version]() mutable {
                self->send(std::move(reply), keep_alive, version);
            });
        });
    }

    HttpReply handle(const HttpRequest& request) {
        try {
            return answer(server_.service, server_.config.routes, request);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cn-account-service: %s %s failed: %s\n", request.method.c_str(),
                         request.target.c_str(), e.what());
        }
        return refusal(500);
    }

    void send(HttpReply reply, bool keep_alive, unsigned version) {
        response_ = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status),
                                                                          version == 10 ? 10 : 11);
        for (auto& [name, value] : reply.headers) response_->insert(name, value);
        if (!reply.body.empty()) response_->set(http::field::content_type, "application/json");
        response_->body() = std::move(reply.body);
        response_->keep_alive(keep_alive);
        response_->prepare_payload();
        lowest().expires_after(limits().write_deadline);
        http::async_write(stream_, *response_,
                          [self = this->shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                              self->server_.set_busy(self->id_, false);
                              if (ec) return;
                              if (!keep_alive) return self->close();
                              self->first_ = false;
                              self->read();
                          });
    }

    void close() {
        beast::error_code ignored;
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            lowest().expires_after(std::chrono::seconds(2));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                beast::error_code ignored2;
                self->lowest().socket().shutdown(tcp::socket::shutdown_send, ignored2);
            });
        } else {
            // Read on until the peer closes (or briefly), so the rest of a
            // refused request cannot reset the line under the answer.
            lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
            lowest().expires_after(std::chrono::seconds(2));
            drain();
        }
    }

    void drain() {
        lowest().async_read_some(net::buffer(discard_), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->drain();
        });
    }

    ApiServer::Impl& server_;
    Stream stream_;
    std::string client_;
    ConnectionTable::Id id_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> response_;
    bool first_ = true;
    std::array<char, 4096> discard_;
};

}  // namespace

void ApiServer::Impl::accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors or memory: pause instead of spinning on
            // the same error.
            accept_pause.expires_after(std::chrono::milliseconds(50));
            accept_pause.async_wait([this](beast::error_code) { accept(); });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

void ApiServer::Impl::admit(tcp::socket socket) {
    beast::error_code ignored;
    auto peer = socket.remote_endpoint(ignored);
    if (ignored) return;
    std::string client = peer.address().is_v6() && peer.address().to_v6().is_v4_mapped()
                             ? net::ip::make_address_v4(net::ip::v4_mapped, peer.address().to_v6()).to_string()
                             : peer.address().to_string();
    std::shared_ptr<Droppable> session;
    std::shared_ptr<Droppable> dropped;
    {
        std::lock_guard lock(slots_mutex);
        auto admission = slots->admit(connection_source(client), ConnectionTable::Clock::now());
        if (admission.dropped) {
            if (auto it = holders.find(*admission.dropped); it != holders.end()) {
                dropped = it->second.lock();
                holders.erase(it);
            }
        }
        if (admission.id) {
            // Headers and body go out in one write, but a kept-alive line
            // still meets delayed ACKs without this.
            socket.set_option(tcp::no_delay(true), ignored);
            if (tls)
                session = std::make_shared<Session<TlsStream>>(*this, std::move(socket), std::move(client), *admission.id);
            else
                session = std::make_shared<Session<PlainStream>>(*this, std::move(socket), std::move(client), *admission.id);
            holders.emplace(*admission.id, session);
        }
    }
    if (dropped) dropped->drop();
    // Refused: closed at once rather than queued.
    if (!session) return socket.close(ignored);
    if (tls)
        std::static_pointer_cast<Session<TlsStream>>(session)->start();
    else
        std::static_pointer_cast<Session<PlainStream>>(session)->start();
}

Result<std::unique_ptr<ApiServer>> ApiServer::create(AccountService& service, ServerConfig config) {
    auto impl = std::make_unique<Impl>(service, std::move(config));
    // The cap stays under the descriptor limit, with room for the
    // database, the key file and the mail relay.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur > 128)
        impl->config.limits.max_connections =
            std::min<std::size_t>(impl->config.limits.max_connections, files.rlim_cur - 64);
    impl->slots.emplace(impl->config.limits.max_connections, impl->config.limits.connections_per_source);
    if (impl->config.tls) {
        impl->tls.emplace(net::ssl::context::tls_server);
        beast::error_code ec;
        impl->tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                               net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                               net::ssl::context::no_tlsv1_1);
        impl->tls->use_certificate_chain_file(impl->config.tls->cert, ec);
        if (!ec) impl->tls->use_private_key_file(impl->config.tls->key, net::ssl::context::pem, ec);
        if (ec)
            return Error{"cannot load TLS certificate " + impl->config.tls->cert + " or key " + impl->config.tls->key};
    }
    return std::unique_ptr<ApiServer>(new ApiServer(std::move(impl)));
}

ApiServer::ApiServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ApiServer::~ApiServer() {
    impl_->ioc.stop();
    impl_->workers.join();
}

Result<int> ApiServer::bind(const std::string& host, int port) {
    beast::error_code ec;
    std::string where = host + ":" + std::to_string(port);
    tcp::resolver resolver(impl_->ioc);
    auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec || found.empty()) return Error{"cannot listen on " + where + ": " + ec.message()};
    tcp::endpoint endpoint = found.begin()->endpoint();
    auto& a = impl_->acceptor;
    a.open(endpoint.protocol(), ec);
    // Address reuse only: no SO_REUSEPORT, so a second service cannot
    // share a port already in use.
    if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        beast::error_code ignored;
        a.close(ignored);
        return Error{port == 0 ? "cannot listen on " + host : "cannot listen on " + where};
    }
    return static_cast<int>(a.local_endpoint().port());
}

bool ApiServer::run() {
    if (!impl_->acceptor.is_open()) return false;
    impl_->accept();
    impl_->running = true;
    std::vector<std::thread> more;
    for (int i = 1; i < kIoThreads; ++i) more.emplace_back([this] { impl_->ioc.run(); });
    impl_->ioc.run();
    for (auto& t : more) t.join();
    impl_->running = false;
    return true;
}

void ApiServer::stop() { impl_->ioc.stop(); }
bool ApiServer::is_running() const { return impl_->running; }
const char* ApiServer::scheme() const { return impl_->config.tls ? "https" : "http"; }

}  // namespace cn::service
