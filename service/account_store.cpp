#include "account_store.h"

#include "secrets.h"

namespace cn::service {

namespace {
constexpr int kSchemaVersion = 1;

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
  expires_at_ms INTEGER NOT NULL,
  tries_left INTEGER NOT NULL
);
CREATE TABLE tokens (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at_ms INTEGER NOT NULL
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
)sql";

constexpr const char* kUserColumns =
    "u.id, u.email, u.uuid, u.referral_code, u.balance_kopecks, u.daily_rate_kopecks";

User read_user(const Statement& s) {
    return User{s.integer(0), s.text(1), s.text(2), s.text(3), s.integer(4), s.integer(5)};
}

constexpr const char* kNodeColumns = "id, name, ip_address, server_name, img_url, port, sni, public_key, short_id";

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
}  // namespace

Result<std::unique_ptr<AccountStore>> AccountStore::open(const std::string& path, const std::vector<Node>& first_nodes) {
    auto db = Database::open(path);
    if (!db) return Error{db.error()};
    std::unique_ptr<AccountStore> store(new AccountStore(std::move(db).value()));
    try {
        Transaction tx(*store->db_);
        std::int64_t version = 0;
        {
            auto s = store->db_->prepare("PRAGMA user_version");
            if (s.step()) version = s.integer(0);
        }
        if (version == 0) {
            store->create_schema(first_nodes);
            store->created_ = true;
        } else if (version != kSchemaVersion) {
            return Error{path + ": unknown schema version " + std::to_string(version)};
        }
        tx.commit();
    } catch (const DbError& e) {
        return Error{path + ": " + e.what()};
    }
    return store;
}

void AccountStore::create_schema(const std::vector<Node>& first_nodes) {
    db_->exec(kSchema);
    for (const Node& n : first_nodes) {
        db_->prepare(std::string("INSERT INTO nodes (") + kNodeColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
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
    db_->exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

void AccountStore::put_code(const std::string& email, const std::string& code_hash, std::int64_t expires_at_ms,
                            int tries) {
    db_->prepare(
           "INSERT INTO codes (email, code_hash, expires_at_ms, tries_left) VALUES (?, ?, ?, ?) "
           "ON CONFLICT(email) DO UPDATE SET code_hash = excluded.code_hash, "
           "expires_at_ms = excluded.expires_at_ms, tries_left = excluded.tries_left")
        .bind(1, email)
        .bind(2, code_hash)
        .bind(3, expires_at_ms)
        .bind(4, tries)
        .run();
}

std::optional<PendingCode> AccountStore::find_code(const std::string& email) {
    auto s = db_->prepare("SELECT code_hash, expires_at_ms, tries_left FROM codes WHERE email = ?");
    s.bind(1, email);
    if (!s.step()) return std::nullopt;
    return PendingCode{s.text(0), s.integer(1), static_cast<int>(s.integer(2))};
}

void AccountStore::set_code_tries(const std::string& email, int tries_left) {
    db_->prepare("UPDATE codes SET tries_left = ? WHERE email = ?").bind(1, tries_left).bind(2, email).run();
}

void AccountStore::delete_code(const std::string& email) {
    db_->prepare("DELETE FROM codes WHERE email = ?").bind(1, email).run();
}

User AccountStore::find_or_create_user(const std::string& email, const NewUserTerms& terms, std::int64_t now_ms) {
    {
        auto s = db_->prepare(std::string("SELECT ") + kUserColumns + " FROM users u WHERE u.email = ?");
        s.bind(1, email);
        if (s.step()) return read_user(s);
    }
    // A referral code may collide with an existing one; draw again then.
    for (;;) {
        std::string referral = new_referral_code();
        {
            auto taken = db_->prepare("SELECT 1 FROM users WHERE referral_code = ?");
            taken.bind(1, referral);
            if (taken.step()) continue;
        }
        User u{0, email, new_uuid(), referral, terms.balance_kopecks, terms.daily_rate_kopecks};
        db_->prepare(
               "INSERT INTO users (email, uuid, referral_code, balance_kopecks, daily_rate_kopecks, created_at_ms) "
               "VALUES (?, ?, ?, ?, ?, ?)")
            .bind(1, u.email)
            .bind(2, u.uuid)
            .bind(3, u.referral_code)
            .bind(4, u.balance_kopecks)
            .bind(5, u.daily_rate_kopecks)
            .bind(6, now_ms)
            .run();
        u.id = db_->last_insert_rowid();
        return u;
    }
}

void AccountStore::add_token(const std::string& token_hash, std::int64_t user_id, std::int64_t now_ms) {
    db_->prepare("INSERT INTO tokens (token_hash, user_id, created_at_ms) VALUES (?, ?, ?)")
        .bind(1, token_hash)
        .bind(2, user_id)
        .bind(3, now_ms)
        .run();
}

std::optional<User> AccountStore::user_by_token_hash(const std::string& token_hash) {
    auto s = db_->prepare(std::string("SELECT ") + kUserColumns +
                          " FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.token_hash = ?");
    s.bind(1, token_hash);
    if (!s.step()) return std::nullopt;
    return read_user(s);
}

int AccountStore::delete_tokens_of(std::int64_t user_id) {
    db_->prepare("DELETE FROM tokens WHERE user_id = ?").bind(1, user_id).run();
    return db_->changes();
}

std::vector<Node> AccountStore::nodes() {
    auto s = db_->prepare(std::string("SELECT ") + kNodeColumns + " FROM nodes ORDER BY id");
    std::vector<Node> out;
    while (s.step()) out.push_back(read_node(s));
    return out;
}

std::optional<Node> AccountStore::node(std::int64_t id) {
    auto s = db_->prepare(std::string("SELECT ") + kNodeColumns + " FROM nodes WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return read_node(s);
}

}  // namespace cn::service
