// What lands in the SQLite file: secrets only as digests, hostile text only
// as data, and a second start that keeps what the first one made.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "account_store.h"
#include "store_factory.h"
#include "node_catalog.h"
#include "secrets.h"
#include "service_harness.h"

using namespace cn::service;
using cn::service::testing::body_of;
using cn::service::testing::ServiceHarness;

namespace {

// Every text cell of every table, read with the plain C API.
std::vector<std::string> all_cells(const std::filesystem::path& db_path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> tables, cells;
    sqlite3_exec(
        db, "SELECT name FROM sqlite_master WHERE type = 'table'",
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
            return 0;
        },
        &tables, nullptr);
    for (const std::string& t : tables) {
        sqlite3_exec(
            db, ("SELECT * FROM \"" + t + "\"").c_str(),
            [](void* out, int n, char** values, char**) {
                for (int i = 0; i < n; ++i)
                    if (values[i]) static_cast<std::vector<std::string>*>(out)->push_back(values[i]);
                return 0;
            },
            &cells, nullptr);
    }
    sqlite3_close(db);
    return cells;
}

bool file_contains(const std::filesystem::path& dir, const std::string& needle) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(needle) != std::string::npos) return true;
    }
    return false;
}

TEST(Storage, TokensAndCodesAreKeptOnlyAsDigests) {
    ServiceHarness svc;
    svc.post_json("/api/auth/request-code", R"({"email":"pending@example.com"})");
    std::string pending_code = svc.latest_code("pending@example.com");
    std::string token = svc.sign_in("digest@example.com");

    auto cells = all_cells(svc.db_path());
    bool token_digest = false, code_digest = false;
    for (const std::string& cell : cells) {
        EXPECT_EQ(cell.find(token), std::string::npos);
        EXPECT_NE(cell, pending_code);
        token_digest |= cell == sha256_hex(token);
        code_digest |= cell == hmac_sha256_hex(std::string(32, 'k'), "pending@example.com\n" + pending_code);
    }
    EXPECT_TRUE(token_digest);
    EXPECT_TRUE(code_digest);
    // Nor in the raw files (main database and write-ahead log).
    EXPECT_FALSE(file_contains(svc.db_path().parent_path(), token));
}

TEST(Storage, HostileTextIsStoredAsData) {
    ServiceHarness svc;
    const std::string email = "robert'--{drop}|table=users@example.com";
    std::string token = svc.sign_in(email);
    auto me = body_of(svc.get("/api/users/me", token));
    EXPECT_EQ(me.at("email"), email);
    std::string other = svc.sign_in("x'or'1'='1@example.com");
    EXPECT_NE(body_of(svc.get("/api/users/me", other)).at("referral_code"), me.at("referral_code"));
    EXPECT_EQ(body_of(svc.get("/api/nodes/", token)).size(), 5u);
    auto cells = all_cells(svc.db_path());
    EXPECT_NE(std::find(cells.begin(), cells.end(), email), cells.end());
}

TEST(Storage, SecondStartKeepsUsersTokensAndNodes) {
    auto dir = std::filesystem::temp_directory_path() / ("cn-service-store-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "s.sqlite3").string();
    std::int64_t user_id = 0;
    {
        auto store = open_account_store(path, demo_nodes());
        ASSERT_TRUE(store);
        EXPECT_TRUE(store.value()->created());
        user_id = store.value()->insert_user(User{0, "keep@example.com", "uuid", "REF", 45050, 1500}, 1).value();
        store.value()->add_token(sha256_hex("t"), user_id, 1);
    }
    {
        Node only;
        only.id = 42;
        only.name = "🇫🇷 Франция";
        only.ip_address = "127.0.0.9";
        auto store = open_account_store(path, {only});
        ASSERT_TRUE(store);
        EXPECT_FALSE(store.value()->created());
        EXPECT_EQ(store.value()->nodes().size(), demo_nodes().size());
        auto use = store.value()->token_use(sha256_hex("t"));
        ASSERT_TRUE(use);
        auto* user = &use->user;
        EXPECT_EQ(user->id, user_id);
        EXPECT_EQ(user->balance_kopecks, 45050);
    }
    std::filesystem::remove_all(dir);
}

// A database made by the previous version (schema 1: no limits, codes as
// plain digests) keeps its users and sign-ins; its pending codes go.
TEST(Storage, VersionOneDatabaseIsCarriedOver) {
    auto dir = std::filesystem::temp_directory_path() / ("cn-service-v1-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "v1.sqlite3").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string v1 =
        "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, uuid TEXT NOT NULL UNIQUE,"
        " referral_code TEXT NOT NULL UNIQUE, balance_kopecks INTEGER NOT NULL, daily_rate_kopecks INTEGER NOT NULL,"
        " created_at_ms INTEGER NOT NULL);"
        "CREATE TABLE codes (email TEXT PRIMARY KEY, code_hash TEXT NOT NULL, expires_at_ms INTEGER NOT NULL,"
        " tries_left INTEGER NOT NULL);"
        "CREATE TABLE tokens (token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE"
        " CASCADE, created_at_ms INTEGER NOT NULL);"
        "CREATE INDEX tokens_by_user ON tokens(user_id);"
        "CREATE TABLE nodes (id INTEGER PRIMARY KEY, name TEXT NOT NULL, ip_address TEXT NOT NULL, server_name TEXT"
        " NOT NULL, img_url TEXT, port INTEGER NOT NULL, sni TEXT NOT NULL, public_key TEXT NOT NULL,"
        " short_id TEXT NOT NULL);"
        "INSERT INTO users VALUES (7, 'old@example.com', 'u-u-i-d', 'REF', 100, 5, 1000);"
        "INSERT INTO tokens VALUES ('" + sha256_hex("old-token") + "', 7, 1000);"
        "INSERT INTO codes VALUES ('old@example.com', 'digest', 9999999999999, 5);"
        "INSERT INTO nodes VALUES (3, 'n', '127.0.0.1', 's', NULL, 443, 'sni', 'pk', 'ab');"
        "PRAGMA user_version = 1;";
    ASSERT_EQ(sqlite3_exec(db, v1.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // The old version left the file as SQLite made it; the start wants it private.
    chmod(path.c_str(), 0600);

    auto store = open_account_store(path, demo_nodes());
    ASSERT_TRUE(store) << store.error();
    EXPECT_FALSE(store.value()->created());
    auto use = store.value()->token_use(sha256_hex("old-token"));
    ASSERT_TRUE(use);
    EXPECT_EQ(use->user.id, 7);
    EXPECT_EQ(use->used_at_ms, 1000);
    EXPECT_FALSE(store.value()->find_code("old@example.com"));
    EXPECT_EQ(store.value()->nodes().size(), 1u);
    EXPECT_EQ(store.value()->hit("k", 1, 10).count, 1);
    store = cn::Error{"closed"};
    std::filesystem::remove_all(dir);
}

// The file holds addresses and client ids: only its owner reads it, and
// its -wal and -shm companions, whatever the umask.
TEST(Storage, DatabaseFilesArePrivateUnderEveryUmask) {
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        auto dir = std::filesystem::temp_directory_path() / ("cn-service-mode-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        std::string path = (dir / "s.sqlite3").string();
        mode_t old = umask(mask);
        {
            auto store = open_account_store(path, demo_nodes());
            ASSERT_TRUE(store) << store.error();
            ASSERT_TRUE(store.value()->insert_user(User{0, "mode@example.com", "uuid", "REF", 1, 1}, 1));
            for (const char* suffix : {"", "-wal", "-shm"}) {
                struct stat st {};
                ASSERT_EQ(stat((path + suffix).c_str(), &st), 0) << suffix;
                EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
            }
        }
        umask(old);
        std::filesystem::remove_all(dir);
    }
}

// A database others can already read, or a link in its place, refuses the
// start rather than being served.
TEST(Storage, DatabaseOthersCanReachRefusesTheStart) {
    struct Row {
        const char* name;
        void (*plant)(const std::string& path);
        const char* error_part;
    };
    const Row rows[] = {
        {"database 0644", [](const std::string& p) { std::ofstream(p).flush(); chmod(p.c_str(), 0644); },
         "readable by others"},
        {"write-ahead log 0640",
         [](const std::string& p) {
             std::ofstream(p).flush();
             chmod(p.c_str(), 0600);
             std::ofstream(p + "-wal").flush();
             chmod((p + "-wal").c_str(), 0640);
         },
         "readable by others"},
        {"link to another file",
         [](const std::string& p) {
             std::ofstream(p + ".elsewhere").flush();
             chmod((p + ".elsewhere").c_str(), 0600);
             std::filesystem::create_symlink(p + ".elsewhere", p);
         },
         "not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto dir = std::filesystem::temp_directory_path() / ("cn-service-open-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        std::string path = (dir / "s.sqlite3").string();
        row.plant(path);
        auto store = open_account_store(path, demo_nodes());
        ASSERT_FALSE(store);
        EXPECT_NE(store.error().find(row.error_part), std::string::npos) << store.error();
        EXPECT_NE(store.error().find(path), std::string::npos) << store.error();
        std::filesystem::remove_all(dir);
    }
}

TEST(Storage, UnopenableDatabaseIsAnErrorValue) {
    auto store = open_account_store("/nonexistent-dir/for/sure/s.sqlite3", demo_nodes());
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().find("/nonexistent-dir/for/sure/s.sqlite3"), std::string::npos);
}

}  // namespace
