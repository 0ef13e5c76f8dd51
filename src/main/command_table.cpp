#include "command_table.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <exception>

namespace cn::host {
namespace {

// Coroutines take everything by value: the handler's lambda is gone by the
// time they resume.
asio::awaitable<void> run_start_vpn(tunnel::TunnelEnv env, tunnel::VpnState& state, std::string link, Reply reply) {
    Answer answer = Error{"start_vpn failed"};
    try {
        auto started = co_await tunnel::start_vpn(std::move(env), state, std::move(link));
        answer = started ? Answer(Json(started.value())) : Answer(Error{started.error()});
    } catch (const std::exception& e) {
        answer = Error{e.what()};
    }
    reply(std::move(answer));
}

asio::awaitable<void> run_stop_vpn(tunnel::VpnState& state, Reply reply) {
    Answer answer = Error{"stop_vpn failed"};
    try {
        answer = Json(co_await tunnel::stop_vpn(state));
    } catch (const std::exception& e) {
        answer = Error{e.what()};
    }
    reply(std::move(answer));
}

asio::awaitable<void> run_ping_server(tunnel::Runtime& runtime, std::string ip, std::uint16_t port, Reply reply) {
    Answer answer = Error{"ping_server failed"};
    try {
        auto ms = co_await tunnel::ping_server(runtime, std::move(ip), port);
        answer = ms ? Answer(Json(ms.value())) : Answer(Error{ms.error()});
    } catch (const std::exception& e) {
        answer = Error{e.what()};
    }
    reply(std::move(answer));
}

}  // namespace

void add_command_table(Dispatcher& dispatcher, tunnel::Runtime& runtime, tunnel::VpnState& state,
                       tunnel::TunnelEnv env) {
    dispatcher.add_own("start_vpn", {{"vlessLink", ArgType::string}},
                       [&runtime, &state, env](const Json& args, Reply reply) {
                           asio::co_spawn(runtime.executor(),
                                          run_start_vpn(env, state, args.at("vlessLink").get<std::string>(),
                                                        std::move(reply)),
                                          asio::detached);
                       });
    dispatcher.add_own("stop_vpn", {}, [&runtime, &state](const Json&, Reply reply) {
        asio::co_spawn(runtime.executor(), run_stop_vpn(state, std::move(reply)), asio::detached);
    });
    dispatcher.add_own("ping_server", {{"ip", ArgType::string}, {"port", ArgType::u16}},
                       [&runtime](const Json& args, Reply reply) {
                           asio::co_spawn(runtime.executor(),
                                          run_ping_server(runtime, args.at("ip").get<std::string>(),
                                                          args.at("port").get<std::uint16_t>(), std::move(reply)),
                                          asio::detached);
                       });
}

}  // namespace cn::host
