#pragma once
// Everything the service keeps: users, pending codes, tokens, nodes and the
// counters behind the sign-in limits. One interface, two backends: SQLite
// (embedded, the default) and PostgreSQL (several instances share one
// database, so limits hold across them). Every call is atomic on its own and
// safe from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "node.h"

namespace cn::service {

struct User {
    std::int64_t id = 0;
    std::string email;
    std::string uuid;
    std::string referral_code;
    // Money in kopecks, so sums stay exact.
    std::int64_t balance_kopecks = 0;
    std::int64_t daily_rate_kopecks = 0;
};

struct PendingCode {
    std::string code_hash;
    std::int64_t sent_at_ms = 0;
    std::int64_t expires_at_ms = 0;
    int tries_left = 0;
};

struct NewUserTerms {
    std::int64_t balance_kopecks = 45050;
    std::int64_t daily_rate_kopecks = 1500;
};

enum class CodeCheck { none, expired, spent, wrong, right };

// A counter over a window that starts with its first event.
struct Window {
    std::int64_t count = 0;
    std::int64_t started_ms = 0;
};

class AccountStore {
public:
    virtual ~AccountStore() = default;

    // True when this open created the schema (and stored the first nodes).
    virtual bool created() const = 0;
    virtual const char* backend() const = 0;

    virtual void put_code(const std::string& email, const PendingCode& code) = 0;
    virtual std::optional<PendingCode> find_code(const std::string& email) = 0;
    // Compares the digest with the pending code and spends a try when it is
    // wrong; a right or expired code is removed. One step, so two callers
    // can never spend one code twice or lose a try between them.
    virtual CodeCheck check_code(const std::string& email, const std::string& code_hash, std::int64_t now_ms,
                                 int& tries_left) = 0;

    virtual User find_or_create_user(const std::string& email, const NewUserTerms& terms, std::int64_t now_ms) = 0;
    virtual void add_token(const std::string& token_hash, std::int64_t user_id, std::int64_t now_ms) = 0;
    // The token's user while the token was used within `lifetime_ms`; each
    // use moves its end on (refreshed at most once a minute).
    virtual std::optional<User> user_by_token(const std::string& token_hash, std::int64_t now_ms,
                                              std::int64_t lifetime_ms) = 0;
    virtual bool delete_token(const std::string& token_hash) = 0;
    virtual int delete_tokens_of(std::int64_t user_id) = 0;

    virtual std::vector<Node> nodes() = 0;
    virtual std::optional<Node> node(std::int64_t id) = 0;

    // Counts one event under `key`; a window older than `window_ms` starts over.
    virtual Window hit(const std::string& key, std::int64_t now_ms, std::int64_t window_ms) = 0;
    virtual Window peek(const std::string& key, std::int64_t now_ms, std::int64_t window_ms) = 0;
    virtual void forget(const std::string& key) = 0;
    // Drops counters, codes and tokens that can no longer matter.
    virtual void prune(std::int64_t now_ms, std::int64_t longest_window_ms, std::int64_t token_lifetime_ms) = 0;
};

bool is_postgres_url(const std::string& db);

// A postgresql:// or postgres:// URL opens PostgreSQL, anything else is a
// SQLite file path. `pool` is how many connections PostgreSQL may use.
Result<std::unique_ptr<AccountStore>> open_account_store(const std::string& db, const std::vector<Node>& first_nodes,
                                                         int pool = 8);

}  // namespace cn::service
