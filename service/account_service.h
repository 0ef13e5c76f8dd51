#pragma once
// The account service's behaviour, one function per API call, taking the
// request as parsed text (body, Authorization header, path parameter,
// caller's address) and answering an ApiReply. No HTTP here, so every rule
// is testable directly.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account_store.h"
#include "api_reply.h"
#include "outbox.h"

namespace cn::service {

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct NewUserTerms {
    std::int64_t balance_kopecks = 45050;
    std::int64_t daily_rate_kopecks = 1500;
};

enum class CodeCheck { none, expired, spent, wrong, right };

// Limits on signing in. Counts live in the store, so instances sharing a
// database share them.
struct SignInRules {
    std::chrono::seconds code_lifetime{600};
    // Wrong entries each code allows; then it is spent and the owner asks
    // for a new one. With codes_per_day this bounds the guesses at one
    // address (service/README.md has the arithmetic).
    int code_tries = 3;
    // Between two codes for one address; the earlier code stays valid.
    std::chrono::seconds code_cooldown{60};
    int codes_per_hour = 6;
    int codes_per_day = 8;
    // Each auth call, per caller's network (/24, /64) per minute.
    int client_calls_per_minute = 30;
    // Failed verifications per minute over all addresses that open the
    // breaker; while it is open, networks that failed in that minute are
    // refused, everyone else goes on.
    int failed_verifications_per_minute = 600;
    std::chrono::seconds token_lifetime{30 * 24 * 3600};
    NewUserTerms new_user;
    // Demo servers know one client: share links then carry this id instead
    // of the user's own.
    std::optional<std::string> demo_client_id;
};

class AccountService {
public:
    AccountService(std::unique_ptr<AccountStore> store, SignInRules rules, Outbox& outbox, std::string code_key,
                   Clock clock = std::chrono::system_clock::now);

    ApiReply request_code(std::string_view body, std::string_view client);
    ApiReply verify(std::string_view body, std::string_view client);
    ApiReply list_nodes(std::optional<std::string_view> authorization);
    ApiReply node_config(std::optional<std::string_view> authorization, std::string_view node_id);
    ApiReply me(std::optional<std::string_view> authorization);
    ApiReply logout_all(std::optional<std::string_view> authorization);
    // Ends only the sign-in whose token is presented.
    ApiReply logout(std::optional<std::string_view> authorization);
    // Development only: the latest code sent to an address.
    ApiReply dev_outbox(std::optional<std::string_view> email);

    AccountStore& store() { return *store_; }

private:
    std::int64_t now_ms() const;
    std::string code_digest(const std::string& email, const std::string& code) const;
    // The signed-in user, or the 401 reply to send instead.
    std::optional<User> authenticate(std::optional<std::string_view> authorization, ApiReply& refusal,
                                     std::string* token_hash = nullptr);
    // A 429 when `key` has seen more than `limit` events in its window.
    std::optional<ApiReply> over_limit(const std::string& key, std::chrono::seconds window, int limit,
                                       const char* detail, std::int64_t now);
    void prune_now_and_then(std::int64_t now);
    // Compares the digest with the pending code: a wrong one spends a try,
    // the right one ends the code. `tries_left` is what remains after.
    CodeCheck check_code(const std::string& email, const std::string& code_hash, std::int64_t now, int& tries_left);
    User find_or_create_user(const std::string& email, std::int64_t now);
    // The window of `key` as of `now`: empty once it has run out.
    Window current(const std::string& key, std::int64_t now, std::int64_t window_ms);

    std::unique_ptr<AccountStore> store_;
    SignInRules rules_;
    Outbox& outbox_;
    std::string code_key_;
    Clock clock_;
    std::atomic<unsigned> calls_{0};
};

}  // namespace cn::service
