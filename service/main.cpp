// cn-account-service: the reference account service, on loopback by default.
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "account_service.h"
#include "api_server.h"
#include "mail_sender.h"
#include "node_catalog.h"
#include "outbox.h"
#include "service_options.h"

using namespace cn::service;

namespace {
int fail(const std::string& message, int status) {
    std::fprintf(stderr, "cn-account-service: %s\n", message.c_str());
    return status;
}
}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_service_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) return fail(parsed.error(), 2);
    const ServiceOptions& options = parsed.value();
    if (options.help) {
        std::fputs(service_usage().c_str(), stdout);
        return 0;
    }

    // Request threads inherit this mask, so only the waiter below sees the
    // stop signals; a peer that hangs up mid-write must not kill us.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        auto nodes = options.nodes_file ? load_nodes_file(*options.nodes_file) : demo_nodes();
        if (!nodes) return fail(nodes.error(), 1);
        auto store = AccountStore::open(options.db_path, nodes.value());
        if (!store) return fail(store.error(), 1);
        if (options.nodes_file && !store.value()->created())
            std::fprintf(stderr, "cn-account-service: %s already holds its nodes; --nodes ignored\n",
                         options.db_path.c_str());

        Outbox::Mailer mailer;
        if (options.smtp_url) {
            SmtpSettings smtp{*options.smtp_url, *options.smtp_from, options.smtp_user, std::nullopt};
            // Only from the environment: a command line is visible to every local user.
            if (const char* password = std::getenv("CN_SMTP_PASSWORD"); password && options.smtp_user)
                smtp.password = password;
            mailer = [sender = std::make_shared<MailSender>(std::move(smtp))](const MailMessage& m) {
                return sender->send(m);
            };
        }
        Outbox outbox(options.dev_outbox, log_line, std::move(mailer));
        SignInRules rules;
        rules.code_lifetime = options.code_lifetime;
        rules.code_tries = options.code_tries;
        AccountService service(std::move(store).value(), rules, outbox);

        ServerConfig config{CorsPolicy(options.cors_origins), std::nullopt, options.dev_outbox, options.threads};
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

        std::atomic<bool> finished{false};
        std::thread waiter([&] {
            timespec tick{0, 200 * 1000 * 1000};
            while (!finished) {
                if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) {
                    // stop() does nothing until the accept loop has started.
                    while (!finished) {
                        api.stop();
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                }
            }
        });
        bool served = api.run();
        finished = true;
        waiter.join();
        if (!served) return fail("serving failed", 1);
        log_line("cn-account-service: stopped");
        return 0;
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
}
