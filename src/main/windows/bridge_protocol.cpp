#include "main/windows/bridge_protocol.h"

namespace cn::host::win {
namespace {

// invoke(name, args) -> Promise, rejected with the plain error text;
// on(name, callback) -> unsubscribe. Same page API as the Linux shell.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.cnHost || !window.chrome || !window.chrome.webview) return;
  if (location.origin !== __ORIGIN__) return;
  const webview = window.chrome.webview;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  webview.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.id === 'number') {
      const call = pending.get(m.id);
      if (!call) return;
      pending.delete(m.id);
      if (m.ok) call.resolve(m.value); else call.reject(m.error);
    } else if (typeof m.event === 'string') {
      for (const cb of [...(listeners.get(m.event) || [])]) {
        try { cb(m.payload); } catch (err) { console.error(err); }
      }
    }
  });
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject });
      webview.postMessage({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    });
  }
  function on(name, callback) {
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, new Set());
    listeners.get(key).add(callback);
    return () => { listeners.get(key).delete(callback); };
  }
  Object.defineProperty(window, 'cnHost', { value: Object.freeze({ invoke, on }) });
})();)JS";

}  // namespace

Result<BridgeCall> parse_bridge_call(std::string_view json_text) {
    Json message = Json::parse(json_text, nullptr, false);
    if (!message.is_object()) return Error{"invalid bridge message"};
    auto id = message.find("id");
    auto cmd = message.find("cmd");
    if (id == message.end() || !id->is_number() || cmd == message.end() || !cmd->is_string())
        return Error{"invalid bridge message"};
    Json args = message.value("args", Json::object());
    return BridgeCall{*id, cmd->get<std::string>(), std::move(args)};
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

std::string bridge_script(std::string_view origin) {
    std::string script(kScript);
    const std::string_view marker = "__ORIGIN__";
    auto at = script.find(marker);
    script.replace(at, marker.size(), Json(std::string(origin)).dump());
    return script;
}

}  // namespace cn::host::win
