#include "postgres_store.h"

#include <mutex>

#include "pg_db.h"
#include "store_schema.h"

namespace cn::service {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE users (
  id BIGSERIAL PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  uuid TEXT NOT NULL UNIQUE,
  referral_code TEXT NOT NULL UNIQUE,
  balance_kopecks BIGINT NOT NULL,
  daily_rate_kopecks BIGINT NOT NULL,
  created_at_ms BIGINT NOT NULL
);
CREATE TABLE codes (
  email TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL,
  sent_at_ms BIGINT NOT NULL,
  expires_at_ms BIGINT NOT NULL,
  tries_left INTEGER NOT NULL
);
CREATE TABLE tokens (
  token_hash TEXT PRIMARY KEY,
  user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at_ms BIGINT NOT NULL,
  used_at_ms BIGINT NOT NULL
);
CREATE INDEX tokens_by_user ON tokens(user_id);
CREATE TABLE nodes (
  id BIGINT PRIMARY KEY,
  name TEXT NOT NULL,
  ip_address TEXT NOT NULL,
  server_name TEXT NOT NULL,
  img_url TEXT,
  port INTEGER NOT NULL,
  sni TEXT NOT NULL,
  public_key TEXT NOT NULL,
  short_id TEXT NOT NULL
);
CREATE TABLE counters (
  key TEXT PRIMARY KEY,
  started_ms BIGINT NOT NULL,
  count BIGINT NOT NULL
);
CREATE TABLE cn_schema (version INTEGER NOT NULL);
)sql";

// Any fixed number: instances starting together take turns creating tables.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7318004)";

std::string num(std::int64_t v) { return std::to_string(v); }

User read_user(const PgRows& r, int row) {
    return User{r.integer(row, 0), r.text(row, 1), r.text(row, 2), r.text(row, 3), r.integer(row, 4),
                r.integer(row, 5)};
}

Node read_node(const PgRows& r, int row) {
    Node n;
    n.id = r.integer(row, 0);
    n.name = r.text(row, 1);
    n.ip_address = r.text(row, 2);
    n.server_name = r.text(row, 3);
    n.img_url = r.optional_text(row, 4);
    n.port = static_cast<int>(r.integer(row, 5));
    n.sni = r.text(row, 6);
    n.public_key = r.text(row, 7);
    n.short_id = r.text(row, 8);
    return n;
}

class PostgresStore final : public AccountStore {
public:
    explicit PostgresStore(std::unique_ptr<PgPool> pool) : pool_(std::move(pool)) {}

    Result<bool> prepare_schema(const std::vector<Node>& first_nodes) {
        try {
            auto c = pool_->lease();
            PgTransaction tx(*c);
            c->run(kSchemaLock);
            auto exists = c->run("SELECT to_regclass('cn_schema') IS NOT NULL");
            if (exists.text(0, 0) == "t") {
                auto v = c->run("SELECT version FROM cn_schema");
                std::int64_t version = v.size() ? v.integer(0, 0) : 0;
                if (version != sql::kSchemaVersion) return Error{"unknown schema version " + num(version)};
            } else {
                c->run(kSchema);
                c->run("INSERT INTO cn_schema (version) VALUES (" + num(sql::kSchemaVersion) + ")");
                for (const Node& n : first_nodes)
                    c->run(sql::kInsertNode, {num(n.id), n.name, n.ip_address, n.server_name, n.img_url, num(n.port),
                                              n.sni, n.public_key, n.short_id});
                created_ = true;
            }
            tx.commit();
        } catch (const DbError& e) {
            return Error{e.what()};
        }
        return true;
    }

    bool created() const override { return created_; }
    const char* backend() const override { return "postgresql"; }

    void put_code(const std::string& email, const PendingCode& code) override {
        auto c = pool_->lease();
        c->run(sql::kPutCode,
               {email, code.code_hash, num(code.sent_at_ms), num(code.expires_at_ms), num(code.tries_left)});
    }

    std::optional<PendingCode> find_code(const std::string& email) override {
        auto c = pool_->lease();
        auto r = c->run(sql::kFindCode, {email});
        if (!r.size()) return std::nullopt;
        return PendingCode{r.text(0, 0), r.integer(0, 1), r.integer(0, 2), static_cast<int>(r.integer(0, 3))};
    }

    std::optional<int> spend_try(const std::string& email, const std::string& code_hash) override {
        auto c = pool_->lease();
        auto r = c->run(sql::kSpendTry, {email, code_hash});
        if (!r.size()) return std::nullopt;
        return static_cast<int>(r.integer(0, 0));
    }

    bool take_code(const std::string& email, const std::string& code_hash) override {
        auto c = pool_->lease();
        return c->run(sql::kTakeCode, {email, code_hash}).affected() > 0;
    }

    void delete_code(const std::string& email, const std::string& code_hash) override {
        auto c = pool_->lease();
        c->run(sql::kDeleteCode, {email, code_hash});
    }

    std::optional<User> find_user(const std::string& email) override {
        auto c = pool_->lease();
        auto r = c->run(sql::kUserByEmail, {email});
        if (!r.size()) return std::nullopt;
        return read_user(r, 0);
    }

    std::optional<std::int64_t> insert_user(const User& u, std::int64_t now_ms) override {
        auto c = pool_->lease();
        auto r = c->run(sql::kInsertUser, {u.email, u.uuid, u.referral_code, num(u.balance_kopecks),
                                           num(u.daily_rate_kopecks), num(now_ms)});
        if (!r.size()) return std::nullopt;
        return r.integer(0, 0);
    }

    void add_token(const std::string& token_hash, std::int64_t user_id, std::int64_t now_ms) override {
        auto c = pool_->lease();
        c->run(sql::kAddToken, {token_hash, num(user_id), num(now_ms), num(now_ms)});
    }

    std::optional<TokenUse> token_use(const std::string& token_hash) override {
        auto c = pool_->lease();
        auto r = c->run(sql::kUserByToken, {token_hash});
        if (!r.size()) return std::nullopt;
        return TokenUse{read_user(r, 0), r.integer(0, 6)};
    }

    void touch_token(const std::string& token_hash, std::int64_t now_ms) override {
        auto c = pool_->lease();
        c->run(sql::kTouchToken, {num(now_ms), token_hash});
    }

    bool delete_token(const std::string& token_hash) override {
        auto c = pool_->lease();
        return c->run(sql::kDeleteToken, {token_hash}).affected() > 0;
    }

    int delete_tokens_of(std::int64_t user_id) override {
        auto c = pool_->lease();
        return c->run(sql::kDeleteTokensOf, {num(user_id)}).affected();
    }

    // Nodes are written only when the schema is made, so one read serves
    // every later call and saves a round trip per request.
    std::vector<Node> nodes() override {
        std::lock_guard lock(nodes_mutex_);
        if (!nodes_) {
            auto c = pool_->lease();
            auto r = c->run(sql::kNodes);
            std::vector<Node> out;
            for (int i = 0; i < r.size(); ++i) out.push_back(read_node(r, i));
            nodes_ = std::move(out);
        }
        return *nodes_;
    }

    std::optional<Node> node(std::int64_t id) override {
        for (Node& n : nodes())
            if (n.id == id) return n;
        return std::nullopt;
    }

    Window hit(const std::string& key, std::int64_t now_ms, std::int64_t window_ms) override {
        auto c = pool_->lease();
        auto r = c->run(sql::kHit, {key, num(now_ms), num(window_ms), num(window_ms)});
        if (!r.size()) throw DbError("counter " + key + " was not updated");
        return Window{r.integer(0, 0), r.integer(0, 1)};
    }

    std::optional<Window> counter(const std::string& key) override {
        auto c = pool_->lease();
        auto r = c->run(sql::kPeek, {key});
        if (!r.size()) return std::nullopt;
        return Window{r.integer(0, 0), r.integer(0, 1)};
    }

    void forget(const std::string& key) override {
        auto c = pool_->lease();
        c->run(sql::kForget, {key});
    }

    void prune(std::int64_t counters_before_ms, std::int64_t codes_before_ms, std::int64_t tokens_before_ms) override {
        auto c = pool_->lease();
        c->run(sql::kPruneCounters, {num(counters_before_ms)});
        c->run(sql::kPruneCodes, {num(codes_before_ms)});
        c->run(sql::kPruneTokens, {num(tokens_before_ms)});
    }

private:
    std::unique_ptr<PgPool> pool_;
    bool created_ = false;
    std::mutex nodes_mutex_;
    std::optional<std::vector<Node>> nodes_;
};

}  // namespace

Result<std::unique_ptr<AccountStore>> open_postgres_store(const std::string& url, const std::vector<Node>& first_nodes,
                                                          int pool) {
    auto connections = PgPool::open(url, pool);
    if (!connections) return Error{connections.error()};
    auto store = std::make_unique<PostgresStore>(std::move(connections).value());
    auto ready = store->prepare_schema(first_nodes);
    if (!ready) return Error{"PostgreSQL: " + ready.error()};
    return std::unique_ptr<AccountStore>(std::move(store));
}

}  // namespace cn::service
