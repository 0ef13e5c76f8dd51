#pragma once
// The message shapes of the WebView2 command bridge, and its page script.
// Page → host: {id, cmd, args}. Host → page: {id, ok, value | error} for an
// answer, {event, payload} for a host event.
#include <string>
#include <string_view>

#include "main/dispatcher.h"

namespace cn::host::win {

struct BridgeCall {
    Json id;  // a number chosen by the page
    std::string cmd;
    Json args;
};

// Refuses anything but an object with a numeric id and a text cmd; args
// default to an empty object.
Result<BridgeCall> parse_bridge_call(std::string_view json_text);

std::string answer_message(const Json& id, const Answer& answer);
std::string event_message(const std::string& name, const Json& payload);

// The page script that defines window.cnHost for content of `origin` only.
std::string bridge_script(std::string_view origin);

}  // namespace cn::host::win
