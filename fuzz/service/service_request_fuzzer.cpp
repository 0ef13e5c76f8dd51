// Request bodies and headers against the service's routing and sign-in
// rules. Input: one byte choosing the call and its declared body type, one
// byte choosing the token, then the body. Checks: never a 500, every answer
// is one line of JSON, every refusal carries `detail` (a text, or for 422 a
// list of {loc, msg, type}), and a success has the fields the client reads.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "api_routes.h"
#include "node_catalog.h"
#include "sqlite_store.h"

using namespace cn::service;
using nlohmann::json;

namespace {

struct World {
    Outbox outbox{true, [](const std::string&) {}};
    std::unique_ptr<AccountService> service;
    RouteConfig routes{CorsPolicy(CorsPolicy::default_patterns()), true};
    std::string token;
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'800'000'000)};

    World() {
        auto store = open_sqlite_store(":memory:", demo_nodes());
        if (!store) std::abort();
        SignInRules rules;
        rules.client_calls_per_minute = 1 << 30;
        rules.failed_verifications_per_minute = 1 << 30;
        rules.codes_per_day = 1 << 30;
        rules.codes_per_hour = 1 << 30;
        rules.code_cooldown = std::chrono::seconds(0);
        rules.token_lifetime = std::chrono::hours(24 * 365 * 100);
        // A minute passes at every look at the clock, so codes expire,
        // windows start over and pruning keeps the tables small.
        service = std::make_unique<AccountService>(std::move(store).value(), rules, outbox, std::string(32, 'k'),
                                                   [this] { return now += std::chrono::minutes(1); });
        // One signed-in user, so bearer calls reach their handlers.
        service->request_code(R"({"email":"fuzz@example.com"})", "127.0.0.1");
        auto code = outbox.latest("fuzz@example.com");
        auto r = service->verify(json{{"email", "fuzz@example.com"}, {"code", code->code}}.dump(), "127.0.0.1");
        token = r.body.at("access_token").get<std::string>();
    }
};

void check(bool ok, const char* what, const HttpReply& reply) {
    if (ok) return;
    std::fprintf(stderr, "broken answer (%s): %d %s\n", what, reply.status, reply.body.c_str());
    std::abort();
}

const char* const kTargets[] = {"/api/auth/request-code", "/api/auth/verify", "/api/users/me/logout",
                                "/api/users/me/logout-all", "/api/users/me/config/1", "/api/nodes/",
                                "/api/users/me", "/api/dev/outbox?email=fuzz%40example.com"};
const char* const kTypes[] = {"application/json", "application/JSON; charset=utf-8", "text/plain", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    if (size < 2) return 0;
    HttpRequest req;
    std::size_t target = data[0] % 8;
    req.target = kTargets[target];
    req.method = target < 4 ? "POST" : "GET";
    if (const char* type = kTypes[(data[0] >> 3) % 4]; *type) req.headers.emplace_back("Content-Type", type);
    switch (data[1] % 4) {
        case 0: req.headers.emplace_back("Authorization", "Bearer " + world.token); break;
        case 1: break;
        default: {
            // The rest of the input doubles as a hostile header value.
            std::string value(reinterpret_cast<const char*>(data + 2), size - 2);
            req.headers.emplace_back(data[1] % 4 == 2 ? "Authorization" : "Origin", value);
        }
    }
    req.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    req.client = "192.0.2." + std::to_string(data[1]);
    // Logging out would end the one session the other inputs rely on.
    bool ends_session = (target == 2 || target == 3) && data[1] % 4 == 0;
    if (ends_session) return 0;

    HttpReply reply = answer(*world.service, world.routes, req);
    check(reply.status < 500, "server error", reply);
    json body = json::parse(reply.body, nullptr, false);
    check(!body.is_discarded(), "not JSON", reply);
    check(reply.body.find('\n') == std::string::npos, "not one line", reply);
    if (reply.status >= 400) {
        check(body.contains("detail"), "no detail", reply);
        const json& detail = body["detail"];
        if (reply.status == 422) {
            check(detail.is_array() && !detail.empty(), "422 without a list", reply);
            for (const json& issue : detail)
                check(issue.contains("loc") && issue.contains("msg") && issue["msg"].is_string(), "bad issue", reply);
        } else {
            check(detail.is_string() && !detail.get<std::string>().empty(), "detail not a text", reply);
        }
    } else if (target == 1) {
        check(body.contains("access_token") && body["access_token"].is_string(), "token missing", reply);
    }
    return 0;
}
