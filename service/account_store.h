#pragma once
// The service's tables and every statement on them. Not thread-safe: the
// caller serializes access (AccountService holds the one lock).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "node.h"
#include "sqlite_db.h"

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
    std::int64_t expires_at_ms = 0;
    int tries_left = 0;
};

struct NewUserTerms {
    std::int64_t balance_kopecks = 45050;
    std::int64_t daily_rate_kopecks = 1500;
};

class AccountStore {
public:
    // Creates the schema on first start and fills the node table with
    // first_nodes then; a later start keeps the nodes it has.
    static Result<std::unique_ptr<AccountStore>> open(const std::string& path, const std::vector<Node>& first_nodes);

    // True when this open created the schema.
    bool created() const { return created_; }
    Database& db() { return *db_; }

    void put_code(const std::string& email, const std::string& code_hash, std::int64_t expires_at_ms, int tries);
    std::optional<PendingCode> find_code(const std::string& email);
    void set_code_tries(const std::string& email, int tries_left);
    void delete_code(const std::string& email);

    User find_or_create_user(const std::string& email, const NewUserTerms& terms, std::int64_t now_ms);
    void add_token(const std::string& token_hash, std::int64_t user_id, std::int64_t now_ms);
    std::optional<User> user_by_token_hash(const std::string& token_hash);
    int delete_tokens_of(std::int64_t user_id);

    std::vector<Node> nodes();
    std::optional<Node> node(std::int64_t id);

private:
    explicit AccountStore(std::unique_ptr<Database> db) : db_(std::move(db)) {}
    void create_schema(const std::vector<Node>& first_nodes);
    std::unique_ptr<Database> db_;
    bool created_ = false;
};

}  // namespace cn::service
