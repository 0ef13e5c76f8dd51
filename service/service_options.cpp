#include "service_options.h"

#include <algorithm>
#include <charconv>
#include <regex>

#include "cors_policy.h"
#include "postgres_url.h"
#include "email_address.h"
#include "loopback_host.h"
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
  --db PATH|URL         SQLite database, created on first start
                        (default cn-account-service.sqlite3), or a
                        postgresql:// URL to share one database between
                        several instances; a URL here holds no password
                        (every local account can read a command line):
                        libpq takes it from PGPASSWORD or PGPASSFILE
                        (~/.pgpass), and the other PG* variables too
  --db-file FILE        read the postgresql:// URL, password and all, from
                        the first line of FILE, which only its owner may
                        read; the CN_DATABASE_URL environment variable
                        does the same when neither --db nor --db-file is
                        given
  --tls-cert FILE       PEM certificate; with --tls-key serves HTTPS
  --tls-key FILE        PEM private key for --tls-cert
  --cors-origin ORIGIN  allow browser calls from ORIGIN; repeatable; a port
                        of * allows any port (default: the client's own
                        app://localhost and https://app.localhost)
  --nodes FILE          JSON list of nodes to store on first start instead of
                        the demo nodes
  --code-ttl SECONDS    how long a sign-in code stays valid (default 600)
  --code-tries N        wrong entries allowed per code; then it is spent
                        (default 3)
  --demo-client-id UUID development only: every share link carries this
                        client id, the one the demo servers accept
  --dev-outbox          development only: serve the latest code per address
                        at GET /api/dev/outbox?email=ADDRESS
  --threads N           request worker threads (default 8)
  --max-connections N   open connections at once (default 1024, and never
                        past the descriptor limit less 64); when all are
                        taken, a new one takes the place of one that waits
                        idle or with a request still arriving
  --connections-per-source N
                        open connections from one IPv4 address or IPv6 /64
                        (default 64); more are closed at once
  --smtp-url URL        send sign-in codes by e-mail through this relay,
                        smtp://host:port or smtps://host:port (default: off)
  --smtp-from ADDRESS   sender address; required with --smtp-url
  --smtp-user NAME      relay login; the password is read from the
                        CN_SMTP_PASSWORD environment variable; needs TLS
                        (smtps:// or STARTTLS)
  --code-key FILE       key of the code digests, made on first start with
                        mode 0600 (default: the database path + .code-key;
                        for PostgreSQL cn-account-service.code-key, which
                        every instance on one database must share)
  --token-days N        a sign-in ends after N days without use (default 30)
  --code-cooldown SECONDS
                        while a code is unused, how long a new one for the
                        same address waits (default 60)
  --codes-per-hour N    codes per address per hour (default 6)
  --codes-per-day N     codes per address per day (default 8)
  --client-rate N       calls of each sign-in step per caller's network
                        (/24, /64) per minute (default 30)
  --verify-breaker N    failed verifications per minute over all addresses
                        after which networks that failed that minute wait
                        for the next one (default 600)
  --help                show this text and exit

Without --smtp-url sign-in codes are written to standard output, one line
each; with it the log says only whether each letter was sent. Codes in the
log and --dev-outbox need a loopback --host; a relay off this machine must
offer STARTTLS (or use smtps://).
Exit status: 0 after a clean stop (SIGINT/SIGTERM), 1 when the service
cannot start, 2 for a bad command line.
)";
}

namespace {

using Apply = Result<bool> (*)(ServiceOptions&, const std::string&);

struct Option {
    const char* name;
    enum Kind { flag, text, number } kind;
    long long min, max;  // numbers only
    Apply apply;
};

Result<bool> set_smtp_url(ServiceOptions& o, const std::string& u) {
    bool scheme = u.rfind("smtp://", 0) == 0 || u.rfind("smtps://", 0) == 0;
    bool printable = std::all_of(u.begin(), u.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
    if (!scheme || !printable || u.size() <= std::string("smtps://").size())
        return Error{"--smtp-url wants smtp://host:port or smtps://host:port"};
    std::string authority = u.substr(u.find("//") + 2);
    if (authority.substr(0, authority.find('/')).find('@') != std::string::npos)
        return Error{"--smtp-url takes no login; use --smtp-user and CN_SMTP_PASSWORD"};
    o.smtp_url = u;
    return true;
}

Result<bool> set_smtp_from(ServiceOptions& o, const std::string& v) {
    auto from = normalize_email(v);
    if (!from || !safe_mail_address(*from)) return Error{"--smtp-from wants a plain e-mail address"};
    o.smtp_from = *from;
    return true;
}

Result<bool> add_cors_origin(ServiceOptions& o, const std::string& v) {
    if (!CorsPolicy::valid_pattern(v))
        return Error{"--cors-origin wants an origin like http://host:port or http://host:*, got '" + v + "'"};
    o.cors_origins.push_back(v);
    return true;
}

// The id goes into every share link: only the form `xray uuid` prints.
Result<bool> set_demo_client_id(ServiceOptions& o, const std::string& v) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    if (!std::regex_match(v, uuid)) return Error{"--demo-client-id wants a lowercase UUID, got '" + v + "'"};
    o.demo_client_id = v;
    return true;
}

int as_int(const std::string& v) { return std::stoi(v); }

const Option kOptions[] = {
    {"--help", Option::flag, 0, 0, [](ServiceOptions& o, const std::string&) -> Result<bool> { return o.help = true; }},
    {"-h", Option::flag, 0, 0, [](ServiceOptions& o, const std::string&) -> Result<bool> { return o.help = true; }},
    {"--dev-outbox", Option::flag, 0, 0,
     [](ServiceOptions& o, const std::string&) -> Result<bool> { return o.dev_outbox = true; }},
    {"--demo-client-id", Option::text, 0, 0, set_demo_client_id},
    {"--host", Option::text, 0, 0, [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.host = v; return true; }},
    {"--db", Option::text, 0, 0,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> {
         // The message names the option only: the value holds the password.
         if (is_postgres_url(v) && postgres_url_has_password(v))
             return Error{"--db holds a password, which every local account can read in the process list; "
                          "use --db-file, CN_DATABASE_URL, PGPASSWORD or PGPASSFILE"};
         o.db_path = v;
         o.db_given = true;
         return true;
     }},
    {"--db-file", Option::text, 0, 0,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.db_file = v; return true; }},
    {"--tls-cert", Option::text, 0, 0,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.tls_cert = v; return true; }},
    {"--tls-key", Option::text, 0, 0,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.tls_key = v; return true; }},
    {"--cors-origin", Option::text, 0, 0, add_cors_origin},
    {"--nodes", Option::text, 0, 0,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.nodes_file = v; return true; }},
    {"--code-key", Option::text, 0, 0,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.code_key_file = v; return true; }},
    {"--smtp-url", Option::text, 0, 0, set_smtp_url},
    {"--smtp-from", Option::text, 0, 0, set_smtp_from},
    {"--smtp-user", Option::text, 0, 0,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.smtp_user = v; return true; }},
    {"--port", Option::number, 0, 65535,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.port = as_int(v); return true; }},
    {"--code-ttl", Option::number, 1, 86400,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> {
         o.code_lifetime = std::chrono::seconds(as_int(v));
         return true;
     }},
    {"--code-tries", Option::number, 1, 1000,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.code_tries = as_int(v); return true; }},
    {"--threads", Option::number, 1, 256,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.threads = as_int(v); return true; }},
    {"--max-connections", Option::number, 1, 1'000'000,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.max_connections = as_int(v); return true; }},
    {"--connections-per-source", Option::number, 1, 1'000'000,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.connections_per_source = as_int(v); return true; }},
    {"--token-days", Option::number, 1, 3650,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.token_days = as_int(v); return true; }},
    {"--code-cooldown", Option::number, 0, 3600,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.code_cooldown = as_int(v); return true; }},
    {"--codes-per-hour", Option::number, 1, 1'000'000,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.codes_per_hour = as_int(v); return true; }},
    {"--codes-per-day", Option::number, 1, 1'000'000,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.codes_per_day = as_int(v); return true; }},
    {"--client-rate", Option::number, 1, 100'000'000,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.client_rate = as_int(v); return true; }},
    {"--verify-breaker", Option::number, 1, 100'000'000,
     [](ServiceOptions& o, const std::string& v) -> Result<bool> { o.verify_breaker = as_int(v); return true; }},
};

const Option* find_option(const std::string& name) {
    for (const Option& row : kOptions)
        if (name == row.name) return &row;
    return nullptr;
}

}  // namespace

Result<ServiceOptions> parse_service_options(const std::vector<std::string>& args) {
    ServiceOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const Option* row = find_option(arg);
        if (!row) return Error{"unknown option '" + arg + "' (see --help)"};
        std::string value;
        if (row->kind != Option::flag) {
            if (i + 1 >= args.size()) return Error{arg + " needs a value"};
            value = args[++i];
            if (value.empty()) return Error{arg + " needs a non-empty value"};
            if (row->kind == Option::number) {
                auto n = parse_number(arg, value, row->min, row->max);
                if (!n) return Error{n.error()};
            }
        }
        auto applied = row->apply(o, value);
        if (!applied) return Error{applied.error()};
    }
    if (o.db_given && o.db_file) return Error{"--db and --db-file are one choice; give one"};
    if (o.tls_cert.has_value() != o.tls_key.has_value()) return Error{"--tls-cert and --tls-key go together"};
    if (o.smtp_url && !o.smtp_from) return Error{"--smtp-url needs --smtp-from"};
    if (!o.smtp_url && (o.smtp_from || o.smtp_user)) return Error{"--smtp-from and --smtp-user need --smtp-url"};
    // Development aids hand codes to whoever can read them: loopback only.
    if (!is_loopback_host(o.host)) {
        if (o.dev_outbox) return Error{"--dev-outbox is for loopback only; --host " + o.host + " is not loopback"};
        if (o.demo_client_id)
            return Error{"--demo-client-id is for loopback only; --host " + o.host + " is not loopback"};
        if (!o.smtp_url)
            return Error{"--host " + o.host +
                         " is not loopback: sign-in codes would only be written to the log; set --smtp-url"};
    }
    if (o.cors_origins.empty()) o.cors_origins = CorsPolicy::default_patterns();
    return o;
}

}  // namespace cn::service
