#pragma once
// The command line of cn-account-service.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace cn::service {

struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 8787;  // 0: any free port, printed at start
    std::string db_path = "cn-account-service.sqlite3";
    bool db_given = false;                 // --db on the command line
    std::optional<std::string> db_file;    // --db-file: the URL is in this file
    std::optional<std::string> tls_cert;
    std::optional<std::string> tls_key;
    std::vector<std::string> cors_origins;  // defaults when none given
    std::optional<std::string> nodes_file;
    std::chrono::seconds code_lifetime{600};
    int code_tries = 3;
    std::optional<std::string> code_key_file;  // none: beside the database
    int token_days = 30;
    int code_cooldown = 60;     // seconds between codes for one address
    int codes_per_hour = 6;     // per address
    int codes_per_day = 8;      // per address
    int client_rate = 30;       // each auth call, per caller's address per minute
    int verify_breaker = 600;   // failed verifications per minute, all addresses
    bool dev_outbox = false;
    std::optional<std::string> demo_client_id;  // loopback only
    int threads = 8;
    int max_connections = 1024;      // all sources
    int connections_per_source = 64;  // per IPv4 address or IPv6 /64
    std::optional<std::string> smtp_url;  // none: codes go to the log only
    std::optional<std::string> smtp_from;
    std::optional<std::string> smtp_user;  // the password comes from CN_SMTP_PASSWORD
    bool help = false;
};

Result<ServiceOptions> parse_service_options(const std::vector<std::string>& args);
std::string service_usage();

}  // namespace cn::service
