#include "command_table.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <exception>

namespace cn::host {
namespace {

// Runs `body` (an awaitable of Answer) and replies with its answer, or with
// `fallback` plus the exception's text if it throws.
template <class Body>
asio::awaitable<void> answer_with(Body body, std::string fallback, Reply reply) {
    Answer answer = Error{fallback};
    try {
        answer = co_await std::move(body);
    } catch (const std::exception& e) {
        answer = Error{e.what()};
    }
    reply(std::move(answer));
}

template <class T>
Answer to_answer(const cn::Result<T>& result) {
    return result ? Answer(Json(result.value())) : Answer(Error{result.error()});
}

Json node_json(const tunnel::NodeId& id) {
    if (auto* number = std::get_if<std::int64_t>(&id)) return *number;
    if (auto* text = std::get_if<std::string>(&id)) return *text;
    return nullptr;
}

// The optional nodeId of start_vpn: absent or null, an integer, or a text.
Result<tunnel::NodeId> node_id_arg(const Json& args) {
    auto it = args.find("nodeId");
    if (it == args.end() || it->is_null()) return tunnel::NodeId{};
    if (it->is_string()) return tunnel::NodeId{it->get<std::string>()};
    if (it->is_number_integer() && (!it->is_number_unsigned() || it->get<std::uint64_t>() <= INT64_MAX))
        return tunnel::NodeId{it->get<std::int64_t>()};
    return Error{"invalid args `nodeId` for command `start_vpn`: expected an integer or a string, got " + it->dump()};
}

asio::awaitable<Answer> start_body(tunnel::TunnelEnv env, tunnel::VpnState& state, std::string link,
                                   tunnel::NodeId node, bool lan_bypass, ModeChoice choice) {
    if (choice.mode == tunnel::TunnelMode::device)
        co_return to_answer(co_await tunnel::start_device_vpn(std::move(env), state, std::move(link), std::move(node),
                                                              {choice.kill_switch, lan_bypass}));
    co_return to_answer(
        co_await tunnel::start_vpn(std::move(env), state, std::move(link), std::move(node), lan_bypass));
}

asio::awaitable<Answer> stop_body(tunnel::VpnState& state) { co_return to_answer(co_await tunnel::stop_vpn(state)); }

asio::awaitable<Answer> status_body(tunnel::VpnState& state) {
    auto status = co_await tunnel::vpn_status(state);
    co_return Json{{"running", status.running},
                   {"since", status.since_ms ? Json(*status.since_ms) : Json(nullptr)},
                   {"nodeId", node_json(status.node_id)},
                   {"mode", status.mode ? Json(tunnel::mode_name(*status.mode)) : Json(nullptr)},
                   {"blocked", status.blocked}};
}

asio::awaitable<Answer> ping_body(tunnel::Runtime& runtime, std::string ip, std::uint16_t port) {
    co_return to_answer(co_await tunnel::ping_server(runtime, std::move(ip), port));
}

asio::awaitable<Answer> check_body(tunnel::VpnState& state, std::string host, std::uint16_t port) {
    co_return to_answer(co_await tunnel::tunnel_check(state, std::move(host), port));
}

}  // namespace

Json core_lost_payload(const tunnel::CoreLoss& loss) {
    return Json{{"exitCode", loss.exit_code ? Json(*loss.exit_code) : Json(nullptr)},
                {"lines", loss.lines},
                {"reason", loss.reason},
                {"blocked", loss.blocked}};
}

void add_command_table(Dispatcher& dispatcher, tunnel::Runtime& runtime, tunnel::VpnState& state,
                       tunnel::TunnelEnv env, HostEvents& events, std::function<bool()> lan_bypass,
                       std::function<ModeChoice()> mode) {
    state.on_core_lost = [&events](const tunnel::CoreLoss& loss) { events.emit(kCoreLostEvent, core_lost_payload(loss)); };

    auto spawn = [&runtime](asio::awaitable<void> task) {
        asio::co_spawn(runtime.executor(), std::move(task), asio::detached);
    };
    dispatcher.add_own("start_vpn", {{"vlessLink", ArgType::string}},
                       [spawn, &state, env, lan_bypass, mode](const Json& args, Reply reply) {
                           auto node = node_id_arg(args);
                           if (!node) return reply(Error{node.error()});
                           spawn(answer_with(start_body(env, state, args.at("vlessLink").get<std::string>(),
                                                        std::move(node).value(), lan_bypass(),
                                                        mode ? mode() : ModeChoice{}),
                                             "start_vpn failed", std::move(reply)));
                       });
    dispatcher.add_own("stop_vpn", {}, [spawn, &state](const Json&, Reply reply) {
        spawn(answer_with(stop_body(state), "stop_vpn failed", std::move(reply)));
    });
    dispatcher.add_own("vpn_status", {}, [spawn, &state](const Json&, Reply reply) {
        spawn(answer_with(status_body(state), "vpn_status failed", std::move(reply)));
    });
    dispatcher.add_own("ping_server", {{"ip", ArgType::string}, {"port", ArgType::u16}},
                       [spawn, &runtime](const Json& args, Reply reply) {
                           spawn(answer_with(ping_body(runtime, args.at("ip").get<std::string>(),
                                                       args.at("port").get<std::uint16_t>()),
                                             "ping_server failed", std::move(reply)));
                       });
    dispatcher.add_own("tunnel_check", {{"host", ArgType::string}, {"port", ArgType::u16}},
                       [spawn, &state](const Json& args, Reply reply) {
                           spawn(answer_with(check_body(state, args.at("host").get<std::string>(),
                                                        args.at("port").get<std::uint16_t>()),
                                             "tunnel_check failed", std::move(reply)));
                       });
}

}  // namespace cn::host
