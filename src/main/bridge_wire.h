#pragma once
// The bridge's wire format, the same for both window shells (the page side is
// kBridgeScript in main/page_scripts.h).
// Page → host: {id, cmd, args}. Host → page: {id, ok, value | error} for an
// answer, {event, payload} for a host event.
#include <string>
#include <string_view>

#include "main/dispatcher.h"

namespace cn::host {

struct BridgeCall {
    Json id;  // a number chosen by the page
    std::string cmd;
    Json args;
};

// Refuses anything but an object with a numeric id and a text cmd; args
// default to an empty object.
Result<BridgeCall> parse_bridge_call(std::string_view json_text);
Result<BridgeCall> bridge_call_of(const Json& message);

std::string answer_message(const Json& id, const Answer& answer);
std::string event_message(const std::string& name, const Json& payload);

// For a shell that hands host messages to the channel by running a script in
// the channel's world: delivers `message` (one of the above) to the top frame
// of app content only.
std::string delivery_script(const std::string& message);

}  // namespace cn::host
