#pragma once
// Statements both backends share. Placeholders are written "?"; the
// PostgreSQL backend numbers them.
namespace cn::service::sql {

constexpr int kSchemaVersion = 2;

constexpr const char* kUserColumns =
    "u.id, u.email, u.uuid, u.referral_code, u.balance_kopecks, u.daily_rate_kopecks";
constexpr const char* kNodeColumns = "id, name, ip_address, server_name, img_url, port, sni, public_key, short_id";

constexpr const char* kInsertNode =
    "INSERT INTO nodes (id, name, ip_address, server_name, img_url, port, sni, public_key, short_id) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kPutCode =
    "INSERT INTO codes (email, code_hash, sent_at_ms, expires_at_ms, tries_left) VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT (email) DO UPDATE SET code_hash = excluded.code_hash, sent_at_ms = excluded.sent_at_ms, "
    "expires_at_ms = excluded.expires_at_ms, tries_left = excluded.tries_left";
constexpr const char* kFindCode = "SELECT code_hash, sent_at_ms, expires_at_ms, tries_left FROM codes WHERE email = ?";
constexpr const char* kSpendTry =
    "UPDATE codes SET tries_left = tries_left - 1 WHERE email = ? AND code_hash = ? AND tries_left > 0 "
    "RETURNING tries_left";
constexpr const char* kTakeCode = "DELETE FROM codes WHERE email = ? AND code_hash = ? AND tries_left > 0";
constexpr const char* kDeleteCode = "DELETE FROM codes WHERE email = ? AND code_hash = ?";
constexpr const char* kUserByEmail =
    "SELECT u.id, u.email, u.uuid, u.referral_code, u.balance_kopecks, u.daily_rate_kopecks FROM users u "
    "WHERE u.email = ?";
// Any conflict (address or referral code) inserts nothing and returns no row.
constexpr const char* kInsertUser =
    "INSERT INTO users (email, uuid, referral_code, balance_kopecks, daily_rate_kopecks, created_at_ms) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING RETURNING id";
constexpr const char* kAddToken = "INSERT INTO tokens (token_hash, user_id, created_at_ms, used_at_ms) VALUES (?, ?, ?, ?)";
constexpr const char* kUserByToken =
    "SELECT u.id, u.email, u.uuid, u.referral_code, u.balance_kopecks, u.daily_rate_kopecks, t.used_at_ms "
    "FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.token_hash = ?";
constexpr const char* kTouchToken = "UPDATE tokens SET used_at_ms = ? WHERE token_hash = ?";
constexpr const char* kDeleteToken = "DELETE FROM tokens WHERE token_hash = ?";
constexpr const char* kDeleteTokensOf = "DELETE FROM tokens WHERE user_id = ?";
constexpr const char* kNodes =
    "SELECT id, name, ip_address, server_name, img_url, port, sni, public_key, short_id FROM nodes ORDER BY id";
constexpr const char* kNode =
    "SELECT id, name, ip_address, server_name, img_url, port, sni, public_key, short_id FROM nodes WHERE id = ?";
// A window that has run out starts again with this event. SET sees the old
// row on both backends.
constexpr const char* kHit =
    "INSERT INTO counters (key, started_ms, count) VALUES (?, ?, 1) "
    "ON CONFLICT (key) DO UPDATE SET "
    "count = CASE WHEN counters.started_ms + ? <= excluded.started_ms THEN 1 ELSE counters.count + 1 END, "
    "started_ms = CASE WHEN counters.started_ms + ? <= excluded.started_ms THEN excluded.started_ms "
    "ELSE counters.started_ms END "
    "RETURNING count, started_ms";
constexpr const char* kPeek = "SELECT count, started_ms FROM counters WHERE key = ?";
constexpr const char* kForget = "DELETE FROM counters WHERE key = ?";
constexpr const char* kPruneCounters = "DELETE FROM counters WHERE started_ms < ?";
constexpr const char* kPruneCodes = "DELETE FROM codes WHERE expires_at_ms < ?";
constexpr const char* kPruneTokens = "DELETE FROM tokens WHERE used_at_ms < ?";

}  // namespace cn::service::sql
