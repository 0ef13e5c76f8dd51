#pragma once
// Part of the WebView2 loader test double: the link to the test driver, a
// loopback TCP connection to the port named by CN_WV2_DOUBLE_CONTROL carrying
// one JSON object a line each way, and the hop to the window's thread, where
// WebView2 raises every event and where the host expects its calls back.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace cn::wv2double {

using Json = nlohmann::json;

// Connects and makes the hop on the calling thread (the host's window
// thread). Fails with a text for the host to show.
bool open_link(std::string& failure);
// Sends one message to the driver; any thread.
void report(const Json& message);
// Runs `task` on the window's thread once the current call has returned.
void post_to_ui(std::function<void()> task);
// The driver's commands, each run on the window's thread.
void start_commands(std::function<void(const Json&)> on_command);

}  // namespace cn::wv2double
