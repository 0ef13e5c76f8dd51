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
    EXPECT_FALSE(s.counter("k"));
    EXPECT_EQ(s.hit("k", kNow, 1000).count, 1);
    EXPECT_EQ(s.hit("k", kNow + 500, 1000).count, 2);
    Window w = s.hit("k", kNow + 999, 1000);
    EXPECT_EQ(w.count, 3);
    EXPECT_EQ(w.started_ms, kNow);
    w = s.hit("k", kNow + 1999, 1000);
    EXPECT_EQ(w.count, 1);
    EXPECT_EQ(w.started_ms, kNow + 1999);
    EXPECT_EQ(s.counter("k")->started_ms, kNow + 1999);
    EXPECT_EQ(s.hit("other", kNow, 1000).count, 1);
    s.forget("k");
    EXPECT_FALSE(s.counter("k"));
    EXPECT_EQ(s.counter("other")->count, 1);
    s.prune(kNow + 1, 0, 0);
    EXPECT_FALSE(s.counter("other"));
}

// The conditional steps are what keeps two callers from spending one code
// twice: each applies only to the code as it was read.
TEST_P(StoreTest, CodeStepsApplyOnlyToTheCodeRead) {
    ServiceHarness svc(options());
    AccountStore& s = svc.store();
    EXPECT_FALSE(s.find_code("a@x.io"));
    EXPECT_FALSE(s.spend_try("a@x.io", "h"));
    EXPECT_FALSE(s.take_code("a@x.io", "h"));
    s.put_code("a@x.io", PendingCode{"right", kNow, kNow + 1000, 2});
    auto found = s.find_code("a@x.io");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->code_hash, "right");
    EXPECT_EQ(found->sent_at_ms, kNow);
    EXPECT_EQ(found->expires_at_ms, kNow + 1000);
    EXPECT_EQ(found->tries_left, 2);
    EXPECT_FALSE(s.spend_try("a@x.io", "replaced"));
    EXPECT_EQ(s.spend_try("a@x.io", "right"), 1);
    EXPECT_EQ(s.spend_try("a@x.io", "right"), 0);
    EXPECT_FALSE(s.spend_try("a@x.io", "right"));
    EXPECT_FALSE(s.take_code("a@x.io", "right"));
    EXPECT_EQ(s.find_code("a@x.io")->tries_left, 0);
    // A new code brings new tries; taking it ends it.
    s.put_code("a@x.io", PendingCode{"next", kNow, kNow + 1000, 2});
    EXPECT_FALSE(s.take_code("a@x.io", "right"));
    EXPECT_TRUE(s.take_code("a@x.io", "next"));
    EXPECT_FALSE(s.take_code("a@x.io", "next"));
    EXPECT_FALSE(s.find_code("a@x.io"));
    s.put_code("a@x.io", PendingCode{"late", kNow, kNow + 1000, 0});
    s.delete_code("a@x.io", "other");
    EXPECT_TRUE(s.find_code("a@x.io"));
    s.delete_code("a@x.io", "late");
    EXPECT_FALSE(s.find_code("a@x.io"));
    s.put_code("b@x.io", PendingCode{"old", kNow, kNow + 1000, 2});
    s.prune(0, kNow + 1001, 0);
    EXPECT_FALSE(s.find_code("b@x.io"));
}

TEST_P(StoreTest, UsersTokensAndNodes) {
    ServiceHarness svc(options());
    AccountStore& s = svc.store();
    EXPECT_FALSE(s.find_user("u@x.io"));
    User u{0, "u@x.io", "uuid-1", "REF1", 100, 5};
    auto id = s.insert_user(u, kNow);
    ASSERT_TRUE(id);
    EXPECT_GT(*id, 0);
    auto again = s.find_user("u@x.io");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, *id);
    EXPECT_EQ(again->uuid, "uuid-1");
    EXPECT_EQ(again->referral_code, "REF1");
    EXPECT_EQ(again->balance_kopecks, 100);
    // A taken address or referral code stores nothing.
    EXPECT_FALSE(s.insert_user(User{0, "u@x.io", "uuid-2", "REF2", 1, 1}, kNow));
    EXPECT_FALSE(s.insert_user(User{0, "v@x.io", "uuid-3", "REF1", 1, 1}, kNow));
    EXPECT_FALSE(s.find_user("v@x.io"));
    auto other = s.insert_user(User{0, "v@x.io", "uuid-3", "REF3", 1, 1}, kNow);
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *id);

    s.add_token("t1", *id, kNow);
    s.add_token("t2", *id, kNow);
    auto use = s.token_use("t1");
    ASSERT_TRUE(use);
    EXPECT_EQ(use->user.email, "u@x.io");
    EXPECT_EQ(use->used_at_ms, kNow);
    EXPECT_FALSE(s.token_use("nope"));
    s.touch_token("t1", kNow + 5);
    EXPECT_EQ(s.token_use("t1")->used_at_ms, kNow + 5);
    EXPECT_TRUE(s.delete_token("t1"));
    EXPECT_FALSE(s.delete_token("t1"));
    s.prune(0, 0, kNow + 1);
    EXPECT_FALSE(s.token_use("t2"));
    s.add_token("t3", *id, kNow);
    s.add_token("t4", *id, kNow);
    EXPECT_EQ(s.delete_tokens_of(*id), 2);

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
    o.rules.code_tries = 4;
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
    // The code's 4 tries are spent over both: each now refuses even the right code.
    EXPECT_EQ(guess(a, code), 400);
    EXPECT_EQ(guess(b, code), 400);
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
