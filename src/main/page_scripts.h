#pragma once
// Page-side scripts of the window shell.
//
// The message channel to the host lives in an isolated script world of its
// own (kChannelWorld): the page's scripts and those of any frame never see
// it. The page reaches it through DOM events on its own document, which a
// frame of another origin cannot dispatch. Every call carries the calling
// frame's origin and whether it is the top frame, read in the isolated
// world, where page scripts cannot redefine them.
namespace cn::host {

inline constexpr const char* kChannelWorld = "cnhost";

// Isolated world: forwards "cnhost:call" events to the host and answers with
// "cnhost:reply" events. Details are JSON text: strings cross worlds as they
// are, objects would not.
inline constexpr const char* kChannelScript = R"JS((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.cnHost;
  const doc = document;
  const reply = (id, body) => doc.dispatchEvent(
    new CustomEvent('cnhost:reply', { detail: JSON.stringify(Object.assign({ id }, body)) }));
  doc.addEventListener('cnhost:call', (e) => {
    let call;
    try { call = JSON.parse(String(e.detail)); } catch { return; }
    if (!call || typeof call !== 'object') return;
    const failed = (err) => reply(call.id, { err: err instanceof Error ? err.message : String(err) });
    try {
      channel.postMessage({
        cmd: String(call.cmd),
        args: call.args === undefined ? {} : call.args,
        origin: location.origin,
        top: window.top === window,
      }).then((value) => reply(call.id, { ok: value === undefined ? null : value }), failed);
    } catch (err) {
      failed(err);
    }
  });
})();)JS";

// Run in the isolated world of the top frame to hand one host event to the
// page; %s is the event as a JS string literal holding JSON {name, payload}.
inline constexpr const char* kEventScriptFormat =
    "if (window.top === window && location.origin === 'app://localhost')"
    " document.dispatchEvent(new CustomEvent('cnhost:event', { detail: %s }));";

// Page world: window.cnHost.invoke(name, args) -> Promise, rejecting with the
// plain error text; window.cnHost.on(name, callback) -> unsubscribe, the
// callback getting the event's JSON payload.
inline constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  if (window.cnHost) return;
  const doc = document;
  const pending = new Map();
  const listeners = new Map();
  let last = 0;
  const parse = (e) => { try { return JSON.parse(String(e.detail)); } catch { return null; } };
  doc.addEventListener('cnhost:reply', (e) => {
    const r = parse(e);
    const waiting = r && pending.get(r.id);
    if (!waiting) return;
    pending.delete(r.id);
    if ('err' in r) waiting.reject(r.err); else waiting.resolve(r.ok);
  });
  doc.addEventListener('cnhost:event', (e) => {
    const ev = parse(e);
    if (!ev) return;
    for (const callback of [...(listeners.get(ev.name) || [])]) {
      try { callback(ev.payload); } catch (err) { console.error(err); }
    }
  });
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = ++last;
      pending.set(id, { resolve, reject });
      doc.dispatchEvent(new CustomEvent('cnhost:call', {
        detail: JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args }) }));
    });
  }
  function on(name, callback) {
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, new Set());
    const entry = (payload) => callback(payload);
    listeners.get(key).add(entry);
    return () => { listeners.get(key)?.delete(entry); };
  }
  Object.defineProperty(window, 'cnHost', { value: Object.freeze({ invoke, on }) });
})();)JS";

// Turns a plain left click on a web, mail or phone link that asks for a new
// window ("_blank", Ctrl or Shift) into an open-URL call.
inline constexpr const char* kLinkClickScript = R"JS((() => {
  'use strict';
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || !(e.target instanceof Element)) return;
    const a = e.target.closest('a[href]');
    if (!a || !(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href, location.href); } catch { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    window.cnHost.invoke('opener.open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();)JS";

}  // namespace cn::host
