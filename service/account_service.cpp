#include "account_service.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <variant>

#include "db_error.h"
#include "client_prefix.h"
#include "email_address.h"
#include "request_body.h"
#include "secrets.h"
#include "share_link.h"

namespace cn::service {

namespace {
using nlohmann::json;

constexpr const char* kBadEmail = "Некорректный email";
constexpr const char* kWrongCode = "Неверный код";
constexpr const char* kExpiredCode = "Код истёк, запросите новый";
constexpr const char* kNoCode = "Код не запрашивался, запросите новый";
constexpr const char* kTooManyTries = "Слишком много попыток, запросите новый код";
constexpr const char* kNotAuthenticated = "Требуется вход";
constexpr const char* kBadToken = "Сеанс недействителен, войдите снова";
constexpr const char* kNoSuchNode = "Сервер не найден";
constexpr const char* kSlowDown = "Слишком много запросов, повторите позже";
constexpr const char* kTooManyCodes = "Слишком много кодов для этого адреса, повторите позже";
constexpr const char* kBreakerOpen = "Вход временно ограничен, повторите позже";
constexpr const char* kNotSent = "Не удалось отправить код, повторите позже";

constexpr std::int64_t kTokenTouchMs = 60'000;

// 429 with the whole seconds to wait, never less than one.
ApiReply too_many(const char* detail, std::int64_t wait_ms) {
    ApiReply r = error_reply(429, detail);
    r.headers.emplace_back("Retry-After", std::to_string(std::max<std::int64_t>(1, (wait_ms + 999) / 1000)));
    return r;
}

ApiReply unauthorized(const char* detail) {
    ApiReply r = error_reply(401, detail);
    r.headers.emplace_back("WWW-Authenticate", "Bearer");
    return r;
}

// Whole roubles as integers, the rest with their kopecks.
json money(std::int64_t kopecks) {
    if (kopecks % 100 == 0) return kopecks / 100;
    return static_cast<double>(kopecks) / 100.0;
}

std::optional<std::string_view> bearer_token(std::string_view header) {
    constexpr std::string_view scheme = "bearer";
    if (header.size() <= scheme.size() + 1) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) return std::nullopt;
    if (header[scheme.size()] != ' ') return std::nullopt;
    std::string_view token = header.substr(scheme.size() + 1);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token.empty()) return std::nullopt;
    return token;
}

std::optional<std::int64_t> parse_node_id(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || end != text.data() + text.size() || id < 1) return std::nullopt;
    return id;
}

std::string trim(std::string s) {
    auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && is_space(static_cast<unsigned char>(s[start]))) ++start;
    return s.substr(start);
}
}  // namespace

AccountService::AccountService(std::unique_ptr<AccountStore> store, SignInRules rules, Outbox& outbox,
                               std::string code_key, Clock clock)
    : store_(std::move(store)), rules_(rules), outbox_(outbox), code_key_(std::move(code_key)), clock_(std::move(clock)) {}

std::int64_t AccountService::now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
}

// Keyed by the address too, so one code gives a different digest per user.
std::string AccountService::code_digest(const std::string& email, const std::string& code) const {
    return hmac_sha256_hex(code_key_, email + "\n" + code);
}

std::optional<ApiReply> AccountService::over_limit(const std::string& key, std::chrono::seconds window, int limit,
                                                   const char* detail, std::int64_t now) {
    std::int64_t window_ms = window.count() * 1000;
    Window w = store_->hit(key, now, window_ms);
    if (w.count <= limit) return std::nullopt;
    return too_many(detail, w.started_ms + window_ms - now);
}

void AccountService::prune_now_and_then(std::int64_t now) {
    if (++calls_ % 1024 != 0) return;
    auto longest = std::max({rules_.code_cooldown, std::chrono::seconds(24 * 3600)});
    store_->prune(now - longest.count() * 1000, now, now - rules_.token_lifetime.count() * 1000);
}

Window AccountService::current(const std::string& key, std::int64_t now, std::int64_t window_ms) {
    auto w = store_->counter(key);
    if (!w || w->started_ms + window_ms <= now) return Window{0, now};
    return *w;
}

CodeCheck AccountService::check_code(const std::string& email, const std::string& code_hash, std::int64_t now,
                                     int& tries_left) {
    // The store's steps are conditional on the code read here, so a code
    // replaced or spent meanwhile is read again rather than misjudged.
    for (int round = 0; round < 3; ++round) {
        auto pending = store_->find_code(email);
        if (!pending) return CodeCheck::none;
        tries_left = pending->tries_left;
        if (now >= pending->expires_at_ms) {
            store_->delete_code(email, pending->code_hash);
            return CodeCheck::expired;
        }
        if (pending->tries_left <= 0) {
            store_->delete_code(email, pending->code_hash);
            return CodeCheck::spent;
        }
        if (equal_secrets(code_hash, pending->code_hash)) {
            if (store_->take_code(email, pending->code_hash)) return CodeCheck::right;
            continue;
        }
        if (auto left = store_->spend_try(email, pending->code_hash)) {
            tries_left = *left;
            // The last try ends the code, so it holds no cooldown back.
            if (tries_left == 0) store_->delete_code(email, pending->code_hash);
            return CodeCheck::wrong;
        }
    }
    return CodeCheck::spent;
}

User AccountService::find_or_create_user(const std::string& email, std::int64_t now) {
    // A referral code may collide with an existing one, and another
    // instance may create the same user meanwhile: then look and draw again.
    for (int round = 0; round < 16; ++round) {
        if (auto found = store_->find_user(email)) return *found;
        User u{0, email, new_uuid(), new_referral_code(), rules_.new_user.balance_kopecks,
               rules_.new_user.daily_rate_kopecks};
        if (auto id = store_->insert_user(u, now)) {
            u.id = *id;
            return u;
        }
    }
    throw DbError("user " + email + " was not stored");
}

ApiReply AccountService::request_code(std::string_view body, std::string_view client) {
    std::int64_t now = now_ms();
    prune_now_and_then(now);
    if (auto refusal = over_limit("request-code client " + client_prefix(client), std::chrono::seconds(60),
                                  rules_.client_calls_per_minute, kSlowDown, now))
        return std::move(*refusal);
    auto fields = read_text_fields(body, {"email"});
    if (auto* reply = std::get_if<ApiReply>(&fields)) return std::move(*reply);
    auto email = normalize_email(std::get<TextFields>(fields)["email"]);
    if (!email) return error_reply(400, kBadEmail);

    // While the code already sent is fresh and unused, a new one is
    // refused and the old one stays valid. A used or expired code does not
    // hold the owner back.
    std::int64_t cooldown_ms = rules_.code_cooldown.count() * 1000;
    if (auto pending = store_->find_code(*email);
        pending && now < pending->expires_at_ms && now < pending->sent_at_ms + cooldown_ms) {
        ApiReply r = too_many("", pending->sent_at_ms + cooldown_ms - now);
        r.body["detail"] = "Код уже отправлен. Новый можно запросить через " + r.headers.back().second + " с";
        return r;
    }
    if (auto refusal = over_limit("codes per hour " + *email, std::chrono::seconds(3600), rules_.codes_per_hour,
                                  kTooManyCodes, now))
        return std::move(*refusal);
    if (auto refusal = over_limit("codes per day " + *email, std::chrono::seconds(24 * 3600), rules_.codes_per_day,
                                  kTooManyCodes, now))
        return std::move(*refusal);

    std::string code = new_login_code();
    std::int64_t expires = now + rules_.code_lifetime.count() * 1000;
    // The stored code changes only once its letter is on its way, so a
    // letter that cannot go out never cancels the one the user already has.
    if (!outbox_.deliver(Letter{*email, code, now, expires})) {
        ApiReply r = error_reply(503, kNotSent);
        r.headers.emplace_back("Retry-After", "60");
        return r;
    }
    store_->put_code(*email, PendingCode{code_digest(*email, code), now, expires, rules_.code_tries});
    return ApiReply{200, json{{"message", "Код отправлен"}, {"expires_in", rules_.code_lifetime.count()}}, {}};
}

ApiReply AccountService::verify(std::string_view body, std::string_view client) {
    std::int64_t now = now_ms();
    prune_now_and_then(now);
    std::string network = client_prefix(client);
    if (auto refusal = over_limit("verify client " + network, std::chrono::seconds(60),
                                  rules_.client_calls_per_minute, kSlowDown, now))
        return std::move(*refusal);
    auto fields = read_text_fields(body, {"email", "code"});
    if (auto* reply = std::get_if<ApiReply>(&fields)) return std::move(*reply);
    auto& values = std::get<TextFields>(fields);
    auto email = normalize_email(values["email"]);
    if (!email) return error_reply(400, kBadEmail);
    std::string code = trim(values["code"]);

    // A flood of failures over many addresses slows the networks it comes
    // from; a network without failures this minute, such as the holder of
    // a freshly mailed code, is never held back by strangers.
    constexpr const char* kFailures = "failed verifications";
    std::string network_failures = "failed verifications from " + network;
    Window failures = current(kFailures, now, 60'000);
    if (failures.count >= rules_.failed_verifications_per_minute) {
        Window own = current(network_failures, now, 60'000);
        if (own.count > 0) return too_many(kBreakerOpen, own.started_ms + 60'000 - now);
    }

    // Each code carries its own tries; a guess without a live code costs
    // its owner nothing.
    int tries_left = 0;
    CodeCheck check = check_code(*email, code_digest(*email, code), now, tries_left);
    if (check != CodeCheck::right) {
        store_->hit(kFailures, now, 60'000);
        store_->hit(network_failures, now, 60'000);
        switch (check) {
            case CodeCheck::none: return error_reply(400, kNoCode);
            case CodeCheck::expired: return error_reply(400, kExpiredCode);
            case CodeCheck::spent: return error_reply(400, kTooManyTries);
            default: return error_reply(400, tries_left > 0 ? kWrongCode : kTooManyTries);
        }
    }
    User user = find_or_create_user(*email, now);
    std::string token = new_access_token();
    store_->add_token(sha256_hex(token), user.id, now);
    return ApiReply{200, json{{"access_token", token}, {"token_type", "bearer"}}, {}};
}

std::optional<User> AccountService::authenticate(std::optional<std::string_view> authorization, ApiReply& refusal,
                                                 std::string* token_hash) {
    auto token = authorization ? bearer_token(*authorization) : std::nullopt;
    if (!token) {
        refusal = unauthorized(kNotAuthenticated);
        return std::nullopt;
    }
    std::string hash = sha256_hex(*token);
    std::int64_t now = now_ms();
    auto use = store_->token_use(hash);
    // A sign-in unused for a whole lifetime ends for good.
    if (use && now - use->used_at_ms >= rules_.token_lifetime.count() * 1000) {
        store_->delete_token(hash);
        use.reset();
    }
    if (!use) {
        refusal = unauthorized(kBadToken);
        return std::nullopt;
    }
    // Each use moves the end on; written at most once a minute, so reads
    // stay reads.
    if (now - use->used_at_ms >= kTokenTouchMs) store_->touch_token(hash, now);
    if (token_hash) *token_hash = std::move(hash);
    return std::move(use->user);
}

ApiReply AccountService::list_nodes(std::optional<std::string_view> authorization) {
    ApiReply refusal;
    if (!authenticate(authorization, refusal)) return refusal;
    json list = json::array();
    for (const Node& n : store_->nodes()) {
        list.push_back(json{{"id", n.id},
                            {"name", n.name},
                            {"ip_address", n.ip_address},
                            {"server_name", n.server_name},
                            {"img_url", n.img_url ? json(*n.img_url) : json(nullptr)}});
    }
    return ApiReply{200, std::move(list), {}};
}

ApiReply AccountService::node_config(std::optional<std::string_view> authorization, std::string_view node_id) {
    ApiReply refusal;
    auto user = authenticate(authorization, refusal);
    if (!user) return refusal;
    auto id = parse_node_id(node_id);
    auto node = id ? store_->node(*id) : std::nullopt;
    if (!node) return error_reply(404, kNoSuchNode);
    return ApiReply{200, json{{"vless_link", build_vless_link(rules_.demo_client_id.value_or(user->uuid), *node)}}, {}};
}

ApiReply AccountService::me(std::optional<std::string_view> authorization) {
    ApiReply refusal;
    auto user = authenticate(authorization, refusal);
    if (!user) return refusal;
    return ApiReply{200,
                    json{{"email", user->email},
                         {"balance", money(user->balance_kopecks)},
                         {"daily_rate", money(user->daily_rate_kopecks)},
                         {"referral_code", user->referral_code}},
                    {}};
}

ApiReply AccountService::logout_all(std::optional<std::string_view> authorization) {
    ApiReply refusal;
    auto user = authenticate(authorization, refusal);
    if (!user) return refusal;
    int ended = store_->delete_tokens_of(user->id);
    return ApiReply{200, json{{"message", "Все сеансы завершены"}, {"ended_sessions", ended}}, {}};
}

ApiReply AccountService::logout(std::optional<std::string_view> authorization) {
    ApiReply refusal;
    std::string token_hash;
    if (!authenticate(authorization, refusal, &token_hash)) return refusal;
    store_->delete_token(token_hash);
    return ApiReply{200, json{{"message", "Сеанс завершён"}}, {}};
}

ApiReply AccountService::dev_outbox(std::optional<std::string_view> email) {
    if (!email) {
        return ApiReply{422,
                        json{{"detail", json::array({json{{"loc", json::array({"query", "email"})},
                                                          {"msg", "Не заполнен параметр email"},
                                                          {"type", "missing"}}})}},
                        {}};
    }
    auto normalized = normalize_email(*email);
    if (!normalized) return error_reply(400, kBadEmail);
    auto letter = outbox_.latest(*normalized);
    if (!letter) return error_reply(404, "Писем для этого адреса нет");
    return ApiReply{200,
                    json{{"email", letter->email},
                         {"code", letter->code},
                         {"sent_at_ms", letter->sent_at_ms},
                         {"expires_at_ms", letter->expires_at_ms}},
                    {}};
}

}  // namespace cn::service
