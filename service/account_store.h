#pragma once
// Everything the service keeps: users, pending codes, tokens, nodes and the
// counters behind the sign-in limits. One interface, two backends: SQLite
// (embedded, the default) and PostgreSQL (several instances share one
// database, so limits hold across them). The stores only run statements;
// what a code, a token or a window means is decided in AccountService.
// Every call is atomic on its own and safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct TokenUse {
    User user;
    std::int64_t used_at_ms = 0;
};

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
    // Takes one try off the code stored with this digest while it has any;
    // the tries then left, or none when the code was replaced or had none.
    virtual std::optional<int> spend_try(const std::string& email, const std::string& code_hash) = 0;
    // Removes the code stored with this digest while it has tries left;
    // false when another caller got there first.
    virtual bool take_code(const std::string& email, const std::string& code_hash) = 0;
    // Removes the code stored with this digest, whatever its tries.
    virtual void delete_code(const std::string& email, const std::string& code_hash) = 0;

    virtual std::optional<User> find_user(const std::string& email) = 0;
    // The new user's id, or none when the address or referral code is taken.
    virtual std::optional<std::int64_t> insert_user(const User& user, std::int64_t now_ms) = 0;

    virtual void add_token(const std::string& token_hash, std::int64_t user_id, std::int64_t now_ms) = 0;
    virtual std::optional<TokenUse> token_use(const std::string& token_hash) = 0;
    virtual void touch_token(const std::string& token_hash, std::int64_t now_ms) = 0;
    virtual bool delete_token(const std::string& token_hash) = 0;
    virtual int delete_tokens_of(std::int64_t user_id) = 0;

    virtual std::vector<Node> nodes() = 0;
    virtual std::optional<Node> node(std::int64_t id) = 0;

    // Counts one event under `key`; a window that started `window_ms` or
    // more before `now_ms` starts over with this event.
    virtual Window hit(const std::string& key, std::int64_t now_ms, std::int64_t window_ms) = 0;
    // The counter as stored, however old.
    virtual std::optional<Window> counter(const std::string& key) = 0;
    virtual void forget(const std::string& key) = 0;
    // Drops counters started, codes expired and tokens last used before
    // the given times.
    virtual void prune(std::int64_t counters_before_ms, std::int64_t codes_before_ms,
                       std::int64_t tokens_before_ms) = 0;
};

}  // namespace cn::service
