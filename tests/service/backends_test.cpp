// Every store behaviour on both backends (SQLite and PostgreSQL), token life
// and sign-out of one session over HTTP, the keyed code digests and their
// key file, and two instances sharing one PostgreSQL database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "code_key.h"
#include "secrets.h"
#include "service_harness.h"

using namespace cn::service;
using cn::service::testing::Backend;
using cn::service::testing::backend_name;
using cn::service::testing::body_of;
using cn::service::testing::HarnessOptions;
using cn::service::testing::PostgresDatabase;
using cn::service::testing::ServiceHarness;
using nlohmann::json;

namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kDay = 24 * 3600 * 1000LL;

class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    HarnessOptions options() const {
        HarnessOptions o;
        o.backend = GetParam();
        return o;
    }
};

TEST_P(StoreTest, CountersCountWithinTheirWindowAndStartOver) {
    ServiceHarness svc(options());
    AccountStore& s = svc.store();
    EXPECT_EQ(s.peek("k", kNow, 1000).count, 0);
    EXPECT_EQ(s.hit("k", kNow, 1000).count, 1);
    EXPECT_EQ(s.hit("k", kNow + 500, 1000).count, 2);
    Window w = s.peek("k", kNow + 999, 1000);
    EXPECT_EQ(w.count, 2);
    EXPECT_EQ(w.started_ms, kNow);
    EXPECT_EQ(s.peek("k", kNow + 1000, 1000).count, 0);
    w = s.hit("k", kNow + 1000, 1000);
    EXPECT_EQ(w.count, 1);
    EXPECT_EQ(w.started_ms, kNow + 1000);
    EXPECT_EQ(s.hit("other", kNow, 1000).count, 1);
    s.forget("k");
    EXPECT_EQ(s.peek("k", kNow + 1000, 1000).count, 0);
    EXPECT_EQ(s.peek("other", kNow, 1000).count, 1);
    s.prune(kNow + 10'000, 1000, kDay);
    EXPECT_EQ(s.peek("other", kNow, 1000).count, 0);
}

TEST_P(StoreTest, CodeChecksSpendTriesAndEndCodes) {
    ServiceHarness svc(options());
    AccountStore& s = svc.store();
    int left = -1;
    EXPECT_EQ(s.check_code("a@x.io", "h", kNow, left), CodeCheck::none);
    s.put_code("a@x.io", PendingCode{"right", kNow, kNow + 1000, 2});
    auto found = s.find_code("a@x.io");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->code_hash, "right");
    EXPECT_EQ(found->sent_at_ms, kNow);
    EXPECT_EQ(found->expires_at_ms, kNow + 1000);
    EXPECT_EQ(s.check_code("a@x.io", "wrong", kNow, left), CodeCheck::wrong);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(s.check_code("a@x.io", "wrong", kNow, left), CodeCheck::wrong);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(s.check_code("a@x.io", "right", kNow, left), CodeCheck::spent);
    // A new code brings new tries; the right one ends it.
    s.put_code("a@x.io", PendingCode{"next", kNow, kNow + 1000, 2});
    EXPECT_EQ(s.check_code("a@x.io", "next", kNow, left), CodeCheck::right);
    EXPECT_EQ(s.check_code("a@x.io", "next", kNow, left), CodeCheck::none);
    s.put_code("a@x.io", PendingCode{"late", kNow, kNow + 1000, 2});
    EXPECT_EQ(s.check_code("a@x.io", "late", kNow + 1000, left), CodeCheck::expired);
    EXPECT_FALSE(s.find_code("a@x.io"));
    s.put_code("b@x.io", PendingCode{"old", kNow, kNow + 1000, 2});
    s.prune(kNow + 2000, 1000, kDay);
    EXPECT_FALSE(s.find_code("b@x.io"));
}

TEST_P(StoreTest, UsersTokensAndNodes) {
    ServiceHarness svc(options());
    AccountStore& s = svc.store();
    User u = s.find_or_create_user("u@x.io", NewUserTerms{100, 5}, kNow);
    EXPECT_GT(u.id, 0);
    EXPECT_EQ(u.balance_kopecks, 100);
    User again = s.find_or_create_user("u@x.io", NewUserTerms{1, 1}, kNow);
    EXPECT_EQ(again.id, u.id);
    EXPECT_EQ(again.uuid, u.uuid);
    EXPECT_EQ(again.referral_code, u.referral_code);
    EXPECT_NE(s.find_or_create_user("v@x.io", NewUserTerms{}, kNow).id, u.id);

    s.add_token("t1", u.id, kNow);
    s.add_token("t2", u.id, kNow);
    EXPECT_EQ(s.user_by_token("t1", kNow, kDay)->email, "u@x.io");
    EXPECT_FALSE(s.user_by_token("nope", kNow, kDay));
    // Use moves the end on: still valid a lifetime after the first use.
    EXPECT_TRUE(s.user_by_token("t1", kNow + kDay - 1, kDay));
    EXPECT_TRUE(s.user_by_token("t1", kNow + 2 * kDay - 2, kDay));
    // Unused for a whole lifetime: gone for good.
    EXPECT_FALSE(s.user_by_token("t2", kNow + kDay, kDay));
    EXPECT_FALSE(s.user_by_token("t2", kNow, kDay));
    EXPECT_TRUE(s.delete_token("t1"));
    EXPECT_FALSE(s.delete_token("t1"));
    s.add_token("t3", u.id, kNow);
    s.add_token("t4", u.id, kNow);
    EXPECT_EQ(s.delete_tokens_of(u.id), 2);

    auto nodes = s.nodes();
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes.front().id, 1);
    auto node = s.node(nodes.back().id);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name, nodes.back().name);
    EXPECT_EQ(node->img_url, nodes.back().img_url);
    EXPECT_FALSE(s.node(999'999));
}

TEST_P(StoreTest, TokensSlideAndLogoutEndsOnlyThisSignIn) {
    HarnessOptions o = options();
    o.rules.token_lifetime = std::chrono::hours(24 * 30);
    ServiceHarness svc(o);
    std::string kept = svc.sign_in("me@example.com");
    std::string ended = svc.sign_in("me@example.com");
    auto r = svc.post("/api/users/me/logout", ended);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(body_of(r).at("message").is_string());
    EXPECT_EQ(svc.get("/api/users/me", ended)->status, 401);
    EXPECT_EQ(svc.post("/api/users/me/logout", ended)->status, 401);
    EXPECT_EQ(svc.get("/api/users/me", kept)->status, 200);

    // Used every 20 days it lives on; 30 days unused and it ends.
    for (int i = 0; i < 3; ++i) {
        svc.advance(std::chrono::hours(24 * 20));
        EXPECT_EQ(svc.get("/api/nodes/", kept)->status, 200) << i;
    }
    svc.advance(std::chrono::hours(24 * 30));
    r = svc.get("/api/users/me", kept);
    EXPECT_EQ(r->status, 401);
    EXPECT_TRUE(body_of(r).at("detail").is_string());
}

TEST_P(StoreTest, CodesAreStoredUnderAKeyedDigest) {
    ServiceHarness svc(options());
    ASSERT_EQ(svc.post_json("/api/auth/request-code", R"({"email":"k@example.com"})")->status, 200);
    std::string code = svc.latest_code("k@example.com");
    auto stored = svc.store().find_code("k@example.com");
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->code_hash, sha256_hex(code));
    EXPECT_EQ(stored->code_hash, hmac_sha256_hex(std::string(32, 'k'), "k@example.com\n" + code));
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

TEST(CodeKey, MadeOnceWithMode0600AndRefusedWhenOthersCanRead) {
    auto dir = std::filesystem::temp_directory_path() / ("cn-code-key-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "db.sqlite3.code-key").string();
    auto first = load_or_create_code_key(path);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first.value().size(), 32u);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto second = load_or_create_code_key(path);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.value(), first.value());
    chmod(path.c_str(), 0644);
    EXPECT_FALSE(load_or_create_code_key(path));
    EXPECT_EQ(default_code_key_path("/var/lib/cn/service.sqlite3"), "/var/lib/cn/service.sqlite3.code-key");
    std::filesystem::remove_all(dir);
}

// Two instances behind one balancer: what one counts, the other sees.
TEST(TwoInstances, ShareOnePostgresDatabase) {
    PostgresDatabase db;
    HarnessOptions o;
    o.shared_db = db.url();
    o.rules.guess_budget = 4;
    o.rules.code_tries = 100;
    ServiceHarness a(o), b(o);
    const std::string email = "shared@example.com";
    ASSERT_EQ(a.post_json("/api/auth/request-code", json{{"email", email}}.dump())->status, 200);
    std::string code = a.latest_code(email);
    std::string wrong = code == "000000" ? "000001" : "000000";
    auto guess = [&](ServiceHarness& on, const std::string& c) {
        return on.post_json("/api/auth/verify", json{{"email", email}, {"code", c}}.dump())->status;
    };
    EXPECT_EQ(guess(a, wrong), 400);
    EXPECT_EQ(guess(b, wrong), 400);
    EXPECT_EQ(guess(a, wrong), 400);
    EXPECT_EQ(guess(b, wrong), 400);
    // The budget of 4 is spent over both: each now refuses, even the right code.
    EXPECT_EQ(guess(a, code), 429);
    EXPECT_EQ(guess(b, code), 429);
    a.advance(std::chrono::seconds(3600));
    b.advance(std::chrono::seconds(3600));
    // A code sent through one instance signs in through the other.
    ASSERT_EQ(a.post_json("/api/auth/request-code", json{{"email", email}}.dump())->status, 200);
    auto r = b.post_json("/api/auth/verify", json{{"email", email}, {"code", a.latest_code(email)}}.dump());
    ASSERT_EQ(r->status, 200) << r->body;
    std::string token = body_of(r).at("access_token");
    EXPECT_EQ(a.get("/api/users/me", token)->status, 200);
    EXPECT_EQ(b.post("/api/users/me/logout", token)->status, 200);
    EXPECT_EQ(a.get("/api/users/me", token)->status, 401);
}

}  // namespace
