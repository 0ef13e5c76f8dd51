#include "service_options.h"

#include <algorithm>
#include <charconv>

#include "cors_policy.h"
#include "email_address.h"
#include "mail_sender.h"

namespace cn::service {

namespace {
Result<long long> parse_number(const std::string& option, const std::string& text, long long min, long long max) {
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return Error{option + " wants a number from " + std::to_string(min) + " to " + std::to_string(max) +
                     ", got '" + text + "'"};
    return value;
}
}  // namespace

std::string service_usage() {
    return R"(Usage: cn-account-service [options]

Reference account service for the CorvaneNet client: sign-in by e-mail
code, the node list, per-node share links and the profile, under /api.

Options:
  --host ADDRESS        address to listen on (default 127.0.0.1)
  --port N              port to listen on, 0 for any free one (default 8787)
  --db PATH             SQLite database, created on first start
                        (default cn-account-service.sqlite3)
  --tls-cert FILE       PEM certificate; with --tls-key serves HTTPS
  --tls-key FILE        PEM private key for --tls-cert
  --cors-origin ORIGIN  allow browser calls from ORIGIN; repeatable; a port
                        of * allows any port (default: app://localhost,
                        http://127.0.0.1:*, http://localhost:*)
  --nodes FILE          JSON list of nodes to store on first start instead of
                        the demo nodes
  --code-ttl SECONDS    how long a sign-in code stays valid (default 600)
  --code-tries N        wrong entries allowed per code (default 5)
  --dev-outbox          development only: serve the latest code per address
                        at GET /api/dev/outbox?email=ADDRESS
  --threads N           request worker threads (default 8)
  --smtp-url URL        send sign-in codes by e-mail through this relay,
                        smtp://host:port or smtps://host:port (default: off)
  --smtp-from ADDRESS   sender address; required with --smtp-url
  --smtp-user NAME      relay login; the password is read from the
                        CN_SMTP_PASSWORD environment variable; needs TLS
                        (smtps:// or STARTTLS)
  --help                show this text and exit

Without --smtp-url sign-in codes are written to standard output, one line
each; with it the log says only whether each letter was sent.
Exit status: 0 after a clean stop (SIGINT/SIGTERM), 1 when the service
cannot start, 2 for a bad command line.
)";
}

Result<ServiceOptions> parse_service_options(const std::vector<std::string>& args) {
    ServiceOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> Result<std::string> {
            if (i + 1 >= args.size()) return Error{arg + " needs a value"};
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--dev-outbox") {
            o.dev_outbox = true;
        } else if (arg == "--host" || arg == "--db" || arg == "--tls-cert" || arg == "--tls-key" ||
                   arg == "--cors-origin" || arg == "--nodes" || arg == "--smtp-url" || arg == "--smtp-from" ||
                   arg == "--smtp-user") {
            auto v = value();
            if (!v) return Error{v.error()};
            if (v.value().empty()) return Error{arg + " needs a non-empty value"};
            if (arg == "--host") o.host = v.value();
            if (arg == "--db") o.db_path = v.value();
            if (arg == "--tls-cert") o.tls_cert = v.value();
            if (arg == "--tls-key") o.tls_key = v.value();
            if (arg == "--nodes") o.nodes_file = v.value();
            if (arg == "--smtp-user") o.smtp_user = v.value();
            if (arg == "--smtp-url") {
                const std::string& u = v.value();
                bool scheme = u.rfind("smtp://", 0) == 0 || u.rfind("smtps://", 0) == 0;
                bool printable = std::all_of(u.begin(), u.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
                if (!scheme || !printable || u.size() <= std::string("smtps://").size())
                    return Error{"--smtp-url wants smtp://host:port or smtps://host:port"};
                std::string authority = u.substr(u.find("//") + 2);
                if (authority.substr(0, authority.find('/')).find('@') != std::string::npos)
                    return Error{"--smtp-url takes no login; use --smtp-user and CN_SMTP_PASSWORD"};
                o.smtp_url = u;
            }
            if (arg == "--smtp-from") {
                auto from = normalize_email(v.value());
                if (!from || !safe_mail_address(*from))
                    return Error{"--smtp-from wants a plain e-mail address"};
                o.smtp_from = *from;
            }
            if (arg == "--cors-origin") {
                if (!CorsPolicy::valid_pattern(v.value()))
                    return Error{"--cors-origin wants an origin like http://host:port or http://host:*, got '" +
                                 v.value() + "'"};
                o.cors_origins.push_back(v.value());
            }
        } else if (arg == "--port" || arg == "--code-ttl" || arg == "--code-tries" || arg == "--threads") {
            auto v = value();
            if (!v) return Error{v.error()};
            long long min = arg == "--port" ? 0 : 1;
            long long max = arg == "--port" ? 65535 : arg == "--code-ttl" ? 86400 : arg == "--threads" ? 256 : 1000;
            auto n = parse_number(arg, v.value(), min, max);
            if (!n) return Error{n.error()};
            if (arg == "--port") o.port = static_cast<int>(n.value());
            if (arg == "--code-ttl") o.code_lifetime = std::chrono::seconds(n.value());
            if (arg == "--code-tries") o.code_tries = static_cast<int>(n.value());
            if (arg == "--threads") o.threads = static_cast<int>(n.value());
        } else {
            return Error{"unknown option '" + arg + "' (see --help)"};
        }
    }
    if (o.tls_cert.has_value() != o.tls_key.has_value()) return Error{"--tls-cert and --tls-key go together"};
    if (o.smtp_url && !o.smtp_from) return Error{"--smtp-url needs --smtp-from"};
    if (!o.smtp_url && (o.smtp_from || o.smtp_user)) return Error{"--smtp-from and --smtp-user need --smtp-url"};
    if (o.cors_origins.empty()) o.cors_origins = CorsPolicy::default_patterns();
    return o;
}

}  // namespace cn::service
