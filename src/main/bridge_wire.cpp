#include "main/bridge_wire.h"

#include "main/page_scripts.h"
#include "policy/app_origin.h"

namespace cn::host {

Result<BridgeCall> bridge_call_of(const Json& message) {
    if (!message.is_object()) return Error{"invalid bridge message"};
    auto id = message.find("id");
    auto cmd = message.find("cmd");
    if (id == message.end() || !id->is_number() || cmd == message.end() || !cmd->is_string())
        return Error{"invalid bridge message"};
    Json args = message.value("args", Json::object());
    return BridgeCall{*id, cmd->get<std::string>(), std::move(args)};
}

Result<BridgeCall> parse_bridge_call(std::string_view json_text) {
    return bridge_call_of(Json::parse(json_text, nullptr, false));
}

std::string answer_message(const Json& id, const Answer& answer) {
    Json out{{"id", id}, {"ok", answer.ok()}};
    if (answer.ok())
        out["value"] = answer.value();
    else
        out["error"] = answer.error();
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string event_message(const std::string& name, const Json& payload) {
    Json out{{"event", name}, {"payload", payload}};
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string delivery_script(const std::string& message) {
    auto origin = Json(std::string(policy::kAppOrigin)).dump();
    return "if (window.top === window && location.origin === " + origin + " && window.__cnHostDeliver)"
           " window.__cnHostDeliver(" + message + ");";
}

}  // namespace cn::host
