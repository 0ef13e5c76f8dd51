#include "api_routes.h"

#include <cctype>

#include "common/percent_decode.h"
#include "loopback_host.h"
#include "url/url.h"

namespace cn::service {

namespace {

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const char* status_detail(int status) {
    switch (status) {
        case 400: return "Некорректный запрос";
        case 404: return "Не найдено";
        case 405: return "Метод не поддерживается";
        case 408: return "Запрос не получен вовремя";
        case 413: return "Слишком большой запрос";
        case 415: return "Тело запроса должно быть JSON (Content-Type: application/json)";
        case 431: return "Слишком большие заголовки запроса";
        case 503: return "Сервис перегружен, повторите позже";
        default: return status >= 500 ? "Внутренняя ошибка сервера" : "Ошибка запроса";
    }
}

HttpReply to_http(const ApiReply& reply) {
    HttpReply out{reply.status, reply.headers,
                  reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    for (auto& [key, value] : url::parse_form_urlencoded(query))
        if (key == name) return value;
    return std::nullopt;
}

HttpReply route(AccountService& service, const RouteConfig& config, const HttpRequest& req) {
    std::string_view target = req.target;
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
    auto auth = req.header("Authorization");
    bool get = req.method == "GET", post = req.method == "POST";

    if (post && (path == "/api/auth/request-code" || path == "/api/auth/verify")) {
        // Only a declared JSON body: other types can be posted by any web
        // page without a preflight.
        if (!declares_json(req.header("Content-Type"))) return refusal(415);
        return to_http(path == "/api/auth/verify" ? service.verify(req.body, req.client)
                                                  : service.request_code(req.body, req.client));
    }
    if (get && (path == "/api/nodes/" || path == "/api/nodes")) return to_http(service.list_nodes(auth));
    constexpr std::string_view config_prefix = "/api/users/me/config/";
    if (get && path.substr(0, config_prefix.size()) == config_prefix &&
        path.find('/', config_prefix.size()) == std::string_view::npos)
        return to_http(service.node_config(auth, cn::percent_decode(path.substr(config_prefix.size()))));
    if (get && path == "/api/users/me") return to_http(service.me(auth));
    if (post && path == "/api/users/me/logout-all") return to_http(service.logout_all(auth));
    if (post && path == "/api/users/me/logout") return to_http(service.logout(auth));
    if (get && config.dev_outbox && path == "/api/dev/outbox") {
        auto email = query_value(query, "email");
        return to_http(service.dev_outbox(email ? std::optional<std::string_view>(*email) : std::nullopt));
    }
    return refusal(404);
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_letters(key, name)) return std::string_view(value);
    return std::nullopt;
}

bool declares_json(std::optional<std::string_view> content_type) {
    if (!content_type) return false;
    std::string_view type = content_type->substr(0, content_type->find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    return same_letters(type, "application/json");
}

HttpReply refusal(int status) { return to_http(error_reply(status, status_detail(status))); }

HttpReply answer(AccountService& service, const RouteConfig& config, const HttpRequest& req) {
    std::string origin(req.header("Origin").value_or(""));
    bool allowed = config.cors.allows(origin);
    HttpReply reply;
    if (config.loopback_only && !is_loopback_authority(req.header("Host").value_or(""))) {
        reply = to_http(error_reply(403, "Сервис разработки отвечает только на локальный адрес"));
    } else if (req.method == "OPTIONS") {
        // Preflights never reach the routes: they carry no credentials.
        if (allowed) {
            reply.status = 204;
            reply.headers = {{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                             {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                             {"Access-Control-Max-Age", "600"}};
        } else {
            reply = to_http(error_reply(403, "Источник запроса не разрешён"));
        }
    } else {
        reply = route(service, config, req);
    }
    // Every answer, errors included, so the page can read error details.
    reply.headers.emplace_back("Vary", "Origin");
    if (allowed) reply.headers.emplace_back("Access-Control-Allow-Origin", origin);
    return reply;
}

}  // namespace cn::service
