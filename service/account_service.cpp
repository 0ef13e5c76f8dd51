#include "account_service.h"

#include <cctype>
#include <charconv>
#include <variant>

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

AccountService::AccountService(std::unique_ptr<AccountStore> store, SignInRules rules, Outbox& outbox, Clock clock)
    : store_(std::move(store)), rules_(rules), outbox_(outbox), clock_(std::move(clock)) {}

std::int64_t AccountService::now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
}

ApiReply AccountService::request_code(std::string_view body) {
    auto fields = read_text_fields(body, {"email"});
    if (auto* reply = std::get_if<ApiReply>(&fields)) return std::move(*reply);
    auto email = normalize_email(std::get<TextFields>(fields)["email"]);
    if (!email) return error_reply(400, kBadEmail);

    std::string code = new_login_code();
    std::int64_t now = now_ms();
    std::int64_t expires = now + std::chrono::duration_cast<std::chrono::milliseconds>(rules_.code_lifetime).count();
    {
        std::lock_guard lock(mutex_);
        // A new code replaces the previous one and its count of tries.
        store_->put_code(*email, sha256_hex(code), expires, rules_.code_tries);
        // Under the same lock, so the outbox never shows a code that a
        // concurrent request has already replaced.
        outbox_.deliver(Letter{*email, code, now, expires});
    }
    return ApiReply{200, json{{"message", "Код отправлен"}, {"expires_in", rules_.code_lifetime.count()}}, {}};
}

ApiReply AccountService::verify(std::string_view body) {
    auto fields = read_text_fields(body, {"email", "code"});
    if (auto* reply = std::get_if<ApiReply>(&fields)) return std::move(*reply);
    auto& values = std::get<TextFields>(fields);
    auto email = normalize_email(values["email"]);
    if (!email) return error_reply(400, kBadEmail);
    std::string code = trim(values["code"]);

    std::lock_guard lock(mutex_);
    Transaction tx(store_->db());
    auto pending = store_->find_code(*email);
    if (!pending) return error_reply(400, kNoCode);
    std::int64_t now = now_ms();
    if (now >= pending->expires_at_ms) {
        store_->delete_code(*email);
        tx.commit();
        return error_reply(400, kExpiredCode);
    }
    // A spent allowance stays recorded, so even the right code is refused
    // until a new one is requested.
    if (pending->tries_left <= 0) return error_reply(400, kTooManyTries);
    if (!equal_secrets(sha256_hex(code), pending->code_hash)) {
        int left = pending->tries_left - 1;
        store_->set_code_tries(*email, left);
        tx.commit();
        return error_reply(400, left > 0 ? kWrongCode : kTooManyTries);
    }
    store_->delete_code(*email);
    User user = store_->find_or_create_user(*email, rules_.new_user, now);
    std::string token = new_access_token();
    store_->add_token(sha256_hex(token), user.id, now);
    tx.commit();
    return ApiReply{200, json{{"access_token", token}, {"token_type", "bearer"}}, {}};
}

std::optional<User> AccountService::authenticate(std::optional<std::string_view> authorization, ApiReply& refusal) {
    auto token = authorization ? bearer_token(*authorization) : std::nullopt;
    if (!token) {
        refusal = unauthorized(kNotAuthenticated);
        return std::nullopt;
    }
    auto user = store_->user_by_token_hash(sha256_hex(*token));
    if (!user) refusal = unauthorized(kBadToken);
    return user;
}

ApiReply AccountService::list_nodes(std::optional<std::string_view> authorization) {
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    ApiReply refusal;
    auto user = authenticate(authorization, refusal);
    if (!user) return refusal;
    auto id = parse_node_id(node_id);
    auto node = id ? store_->node(*id) : std::nullopt;
    if (!node) return error_reply(404, kNoSuchNode);
    return ApiReply{200, json{{"vless_link", build_vless_link(user->uuid, *node)}}, {}};
}

ApiReply AccountService::me(std::optional<std::string_view> authorization) {
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    ApiReply refusal;
    auto user = authenticate(authorization, refusal);
    if (!user) return refusal;
    int ended = store_->delete_tokens_of(user->id);
    return ApiReply{200, json{{"message", "Все сеансы завершены"}, {"ended_sessions", ended}}, {}};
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
