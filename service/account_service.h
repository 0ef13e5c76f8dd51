#pragma once
// The account service's behaviour, one function per API call, taking the
// request as parsed text (body, Authorization header, path parameter) and
// answering an ApiReply. No HTTP here, so every rule is testable directly.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account_store.h"
#include "api_reply.h"
#include "outbox.h"

namespace cn::service {

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct SignInRules {
    std::chrono::seconds code_lifetime{600};
    int code_tries = 5;
    NewUserTerms new_user;
};

class AccountService {
public:
    AccountService(std::unique_ptr<AccountStore> store, SignInRules rules, Outbox& outbox,
                   Clock clock = std::chrono::system_clock::now);

    ApiReply request_code(std::string_view body);
    ApiReply verify(std::string_view body);
    ApiReply list_nodes(std::optional<std::string_view> authorization);
    ApiReply node_config(std::optional<std::string_view> authorization, std::string_view node_id);
    ApiReply me(std::optional<std::string_view> authorization);
    ApiReply logout_all(std::optional<std::string_view> authorization);
    // Development only: the latest code sent to an address.
    ApiReply dev_outbox(std::optional<std::string_view> email);

private:
    std::int64_t now_ms() const;
    // The signed-in user, or the 401 reply to send instead.
    std::optional<User> authenticate(std::optional<std::string_view> authorization, ApiReply& refusal);

    std::unique_ptr<AccountStore> store_;
    SignInRules rules_;
    Outbox& outbox_;
    Clock clock_;
    // One SQLite connection, one caller at a time; each call also runs
    // whole, so two verifications can never spend one code twice.
    std::mutex mutex_;
};

}  // namespace cn::service
