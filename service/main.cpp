// cn-account-service: the reference account service, on loopback by default.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account_service.h"
#include "api_server.h"
#include "code_key.h"
#include "database_source.h"
#include "mail_sender.h"
#include "node_catalog.h"
#include "outbox.h"
#include "service_options.h"
#include "store_factory.h"

using namespace cn::service;

namespace {

int fail(const std::string& message, int status) {
    std::fprintf(stderr, "cn-account-service: %s\n", message.c_str());
    return status;
}

// SIGINT and SIGTERM become readable on a descriptor. Blocked before any
// thread starts, so every thread inherits the mask and only this one sees them.
int block_stop_signals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // A peer that hangs up mid-write must not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &stop, SFD_CLOEXEC);
}

Outbox::Mailer make_mailer(const ServiceOptions& options) {
    if (!options.smtp_url) return {};
    SmtpSettings smtp{*options.smtp_url, *options.smtp_from, options.smtp_user, std::nullopt};
    // Only from the environment: a command line is visible to every local user.
    if (const char* password = std::getenv("CN_SMTP_PASSWORD"); password && options.smtp_user) smtp.password = password;
    return [sender = std::make_shared<MailSender>(std::move(smtp))](const MailMessage& m) { return sender->send(m); };
}

// Every connection is a descriptor: take all the system allows, so the
// connection cap, not a soft limit of 1024, decides how many are open.
void raise_descriptor_limit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
}

SignInRules rules_from(const ServiceOptions& o) {
    SignInRules rules;
    rules.code_lifetime = o.code_lifetime;
    rules.code_tries = o.code_tries;
    rules.code_cooldown = std::chrono::seconds(o.code_cooldown);
    rules.codes_per_hour = o.codes_per_hour;
    rules.codes_per_day = o.codes_per_day;
    rules.client_calls_per_minute = o.client_rate;
    rules.failed_verifications_per_minute = o.verify_breaker;
    rules.token_lifetime = std::chrono::hours(24) * o.token_days;
    rules.demo_client_id = o.demo_client_id;
    return rules;
}

int serve(const ServiceOptions& options, int stop_fd) {
    auto nodes = options.nodes_file ? load_nodes_file(*options.nodes_file) : demo_nodes();
    if (!nodes) return fail(nodes.error(), 1);
    const char* environment_url = std::getenv("CN_DATABASE_URL");
    auto db = database_from(options, environment_url ? std::optional<std::string>(environment_url) : std::nullopt);
    if (!db) return fail(db.error(), 1);
    auto store = open_account_store(db.value(), nodes.value(), options.threads);
    if (!store) return fail(store.error(), 1);
    if (options.nodes_file && !store.value()->created())
        std::fprintf(stderr, "cn-account-service: the database already holds its nodes; --nodes ignored\n");
    auto key = load_or_create_code_key(options.code_key_file.value_or(default_code_key_path(db.value())));
    if (!key) return fail(key.error(), 1);

    Outbox outbox(options.dev_outbox, log_line, make_mailer(options));
    AccountService service(std::move(store).value(), rules_from(options), outbox, key.value());
    ServerConfig config{RouteConfig{CorsPolicy(options.cors_origins), options.dev_outbox,
                                    options.dev_outbox || options.demo_client_id.has_value()}, std::nullopt,
                        options.threads, HttpLimits{}};
    config.limits.max_connections = static_cast<std::size_t>(options.max_connections);
    config.limits.connections_per_source = static_cast<std::size_t>(options.connections_per_source);
    if (options.tls_cert) config.tls = TlsFiles{*options.tls_cert, *options.tls_key};
    auto server = ApiServer::create(service, std::move(config));
    if (!server) return fail(server.error(), 1);
    ApiServer& api = *server.value();
    auto port = api.bind(options.host, options.port);
    if (!port) return fail(port.error(), 1);

    std::string host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    log_line(std::string("cn-account-service: listening on ") + api.scheme() + "://" + host + ":" +
             std::to_string(port.value()) + "/api");
    if (options.smtp_url) log_line("cn-account-service: sign-in codes go by e-mail through " + *options.smtp_url);
    if (options.dev_outbox) log_line("cn-account-service: development outbox at GET /api/dev/outbox?email=");

    // stop() before run() makes run() return at once, so no signal is lost.
    // `done` wakes the waiter when serving ended for another reason.
    int done = eventfd(0, EFD_CLOEXEC);
    std::thread waiter([&] {
        pollfd watched[2] = {{stop_fd, POLLIN, 0}, {done, POLLIN, 0}};
        while (poll(watched, 2, -1) < 0) {
        }
        if (watched[0].revents & POLLIN) api.stop();
    });
    bool served = api.run();
    std::uint64_t one = 1;
    if (write(done, &one, sizeof one) < 0) api.stop();
    waiter.join();
    close(done);
    if (!served) return fail("serving failed", 1);
    log_line("cn-account-service: stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_service_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) return fail(parsed.error(), 2);
    if (parsed.value().help) {
        std::fputs(service_usage().c_str(), stdout);
        return 0;
    }
    raise_descriptor_limit();
    int stop_fd = block_stop_signals();
    if (stop_fd < 0) return fail("cannot watch for stop signals", 1);
    try {
        return serve(parsed.value(), stop_fd);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
}
