#include "sqlite_store.h"

#include <mutex>

#include "sqlite_db.h"
#include "store_schema.h"

namespace cn::service {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  uuid TEXT NOT NULL UNIQUE,
  referral_code TEXT NOT NULL UNIQUE,
  balance_kopecks INTEGER NOT NULL,
  daily_rate_kopecks INTEGER NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE codes (
  email TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL,
  sent_at_ms INTEGER NOT NULL,
  expires_at_ms INTEGER NOT NULL,
  tries_left INTEGER NOT NULL
);
CREATE TABLE tokens (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at_ms INTEGER NOT NULL,
  used_at_ms INTEGER NOT NULL
);
CREATE INDEX tokens_by_user ON tokens(user_id);
CREATE TABLE nodes (
  id INTEGER PRIMARY KEY,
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
  started_ms INTEGER NOT NULL,
  count INTEGER NOT NULL
);
)sql";

// Version 1 had no limits: codes were plain SHA-256 digests (useless under
// the keyed digest, so they go) and tokens had no last use.
constexpr const char* kFromVersion1 = R"sql(
DROP TABLE codes;
CREATE TABLE codes (
  email TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL,
  sent_at_ms INTEGER NOT NULL,
  expires_at_ms INTEGER NOT NULL,
  tries_left INTEGER NOT NULL
);
ALTER TABLE tokens ADD COLUMN used_at_ms INTEGER NOT NULL DEFAULT 0;
UPDATE tokens SET used_at_ms = created_at_ms;
CREATE TABLE counters (
  key TEXT PRIMARY KEY,
  started_ms INTEGER NOT NULL,
  count INTEGER NOT NULL
);
)sql";

User read_user(const Statement& s) {
    return User{s.integer(0), s.text(1), s.text(2), s.text(3), s.integer(4), s.integer(5)};
}

Node read_node(const Statement& s) {
    Node n;
    n.id = s.integer(0);
    n.name = s.text(1);
    n.ip_address = s.text(2);
    n.server_name = s.text(3);
    n.img_url = s.optional_text(4);
    n.port = static_cast<int>(s.integer(5));
    n.sni = s.text(6);
    n.public_key = s.text(7);
    n.short_id = s.text(8);
    return n;
}

class SqliteStore final : public AccountStore {
public:
    explicit SqliteStore(std::unique_ptr<Database> db) : db_(std::move(db)) {}

    Result<bool> prepare_schema(const std::string& path, const std::vector<Node>& first_nodes) {
        try {
            Transaction tx(*db_);
            std::int64_t version = 0;
            {
                auto s = db_->prepare("PRAGMA user_version");
                if (s.step()) version = s.integer(0);
            }
            if (version == 0) {
                db_->exec(kSchema);
                for (const Node& n : first_nodes) {
                    db_->prepare(sql::kInsertNode)
                        .bind(1, n.id)
                        .bind(2, n.name)
                        .bind(3, n.ip_address)
                        .bind(4, n.server_name)
                        .bind(5, n.img_url)
                        .bind(6, n.port)
                        .bind(7, n.sni)
                        .bind(8, n.public_key)
                        .bind(9, n.short_id)
                        .run();
                }
                created_ = true;
            } else if (version == 1) {
                db_->exec(kFromVersion1);
            } else if (version != sql::kSchemaVersion) {
                return Error{path + ": unknown schema version " + std::to_string(version)};
            }
            db_->exec("PRAGMA user_version = " + std::to_string(sql::kSchemaVersion));
            tx.commit();
        } catch (const DbError& e) {
            return Error{path + ": " + e.what()};
        }
        return true;
    }

    bool created() const override { return created_; }
    const char* backend() const override { return "sqlite"; }

    void put_code(const std::string& email, const PendingCode& code) override {
        std::lock_guard lock(mutex_);
        db_->prepare(sql::kPutCode)
            .bind(1, email)
            .bind(2, code.code_hash)
            .bind(3, code.sent_at_ms)
            .bind(4, code.expires_at_ms)
            .bind(5, code.tries_left)
            .run();
    }

    std::optional<PendingCode> find_code(const std::string& email) override {
        std::lock_guard lock(mutex_);
        auto s = db_->prepare(sql::kFindCode);
        s.bind(1, email);
        if (!s.step()) return std::nullopt;
        return PendingCode{s.text(0), s.integer(1), s.integer(2), static_cast<int>(s.integer(3))};
    }

    std::optional<int> spend_try(const std::string& email, const std::string& code_hash) override {
        std::lock_guard lock(mutex_);
        auto s = db_->prepare(sql::kSpendTry);
        s.bind(1, email).bind(2, code_hash);
        if (!s.step()) return std::nullopt;
        int left = static_cast<int>(s.integer(0));
        s.run();
        return left;
    }

    bool take_code(const std::string& email, const std::string& code_hash) override {
        std::lock_guard lock(mutex_);
        db_->prepare(sql::kTakeCode).bind(1, email).bind(2, code_hash).run();
        return db_->changes() > 0;
    }

    void delete_code(const std::string& email, const std::string& code_hash) override {
        std::lock_guard lock(mutex_);
        db_->prepare(sql::kDeleteCode).bind(1, email).bind(2, code_hash).run();
    }

    std::optional<User> find_user(const std::string& email) override {
        std::lock_guard lock(mutex_);
        auto s = db_->prepare(sql::kUserByEmail);
        s.bind(1, email);
        if (!s.step()) return std::nullopt;
        return read_user(s);
    }

    std::optional<std::int64_t> insert_user(const User& u, std::int64_t now_ms) override {
        std::lock_guard lock(mutex_);
        auto s = db_->prepare(sql::kInsertUser);
        s.bind(1, u.email)
            .bind(2, u.uuid)
            .bind(3, u.referral_code)
            .bind(4, u.balance_kopecks)
            .bind(5, u.daily_rate_kopecks)
            .bind(6, now_ms);
        if (!s.step()) return std::nullopt;
        std::int64_t id = s.integer(0);
        s.run();
        return id;
    }

    void add_token(const std::string& token_hash, std::int64_t user_id, std::int64_t now_ms) override {
        std::lock_guard lock(mutex_);
        db_->prepare(sql::kAddToken).bind(1, token_hash).bind(2, user_id).bind(3, now_ms).bind(4, now_ms).run();
    }

    std::optional<TokenUse> token_use(const std::string& token_hash) override {
        std::lock_guard lock(mutex_);
        auto s = db_->prepare(sql::kUserByToken);
        s.bind(1, token_hash);
        if (!s.step()) return std::nullopt;
        return TokenUse{read_user(s), s.integer(6)};
    }

    void touch_token(const std::string& token_hash, std::int64_t now_ms) override {
        std::lock_guard lock(mutex_);
        db_->prepare(sql::kTouchToken).bind(1, now_ms).bind(2, token_hash).run();
    }

    bool delete_token(const std::string& token_hash) override {
        std::lock_guard lock(mutex_);
        db_->prepare(sql::kDeleteToken).bind(1, token_hash).run();
        return db_->changes() > 0;
    }

    int delete_tokens_of(std::int64_t user_id) override {
        std::lock_guard lock(mutex_);
        db_->prepare(sql::kDeleteTokensOf).bind(1, user_id).run();
        return db_->changes();
    }

    std::vector<Node> nodes() override {
        std::lock_guard lock(mutex_);
        auto s = db_->prepare(sql::kNodes);
        std::vector<Node> out;
        while (s.step()) out.push_back(read_node(s));
        return out;
    }

    std::optional<Node> node(std::int64_t id) override {
        std::lock_guard lock(mutex_);
        auto s = db_->prepare(sql::kNode);
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return read_node(s);
    }

    Window hit(const std::string& key, std::int64_t now_ms, std::int64_t window_ms) override {
        std::lock_guard lock(mutex_);
        auto s = db_->prepare(sql::kHit);
        s.bind(1, key).bind(2, now_ms).bind(3, window_ms).bind(4, window_ms);
        if (!s.step()) throw DbError("counter " + key + " was not updated");
        Window w{s.integer(0), s.integer(1)};
        s.run();
        return w;
    }

    std::optional<Window> counter(const std::string& key) override {
        std::lock_guard lock(mutex_);
        auto s = db_->prepare(sql::kPeek);
        s.bind(1, key);
        if (!s.step()) return std::nullopt;
        return Window{s.integer(0), s.integer(1)};
    }

    void forget(const std::string& key) override {
        std::lock_guard lock(mutex_);
        db_->prepare(sql::kForget).bind(1, key).run();
    }

    void prune(std::int64_t counters_before_ms, std::int64_t codes_before_ms, std::int64_t tokens_before_ms) override {
        std::lock_guard lock(mutex_);
        Transaction tx(*db_);
        db_->prepare(sql::kPruneCounters).bind(1, counters_before_ms).run();
        db_->prepare(sql::kPruneCodes).bind(1, codes_before_ms).run();
        db_->prepare(sql::kPruneTokens).bind(1, tokens_before_ms).run();
        tx.commit();
    }

private:
    std::mutex mutex_;
    std::unique_ptr<Database> db_;
    bool created_ = false;
};

}  // namespace

Result<std::unique_ptr<AccountStore>> open_sqlite_store(const std::string& path, const std::vector<Node>& first_nodes) {
    auto db = Database::open(path);
    if (!db) return Error{db.error()};
    auto store = std::make_unique<SqliteStore>(std::move(db).value());
    auto ready = store->prepare_schema(path, first_nodes);
    if (!ready) return Error{ready.error()};
    return std::unique_ptr<AccountStore>(std::move(store));
}

}  // namespace cn::service
