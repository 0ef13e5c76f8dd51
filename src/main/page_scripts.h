#pragma once
// Page-side scripts of the window shells, the same text on both platforms.
//
// kBridgeScript is the one bridge script. Where it finds the host's
// transport (WebKitGTK's message handler, which is registered in the
// isolated script world kChannelWorld only, or WebView2's chrome.webview) it
// sets up the channel; where it does not, and on WebView2 as well, it
// defines the page API window.cnHost. Page and channel talk through DOM
// events on the document, with JSON text as detail, so that on WebKitGTK the
// page's scripts and those of any frame never see the transport. Every call
// carries the calling frame's origin and whether it is the top frame, read
// by the channel (WebView2 takes the sender from the message event instead).
//
// The wire format (main/bridge_wire.h): page → host {id, cmd, args, origin,
// top}; host → page {id, ok, value | error} for an answer and {event,
// payload} for a host event.
namespace cn::host {

inline constexpr const char* kChannelWorld = "cnhost";

// window.cnHost.invoke(name, args) -> Promise, rejecting with the plain error
// text; window.cnHost.on(name, callback) -> unsubscribe, the callback getting
// the event's JSON payload.
inline constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  const doc = document;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const webkit = handlers && handlers.cnHost;
  const webview = !webkit && window.chrome && window.chrome.webview;
  const parse = (text) => { try { return JSON.parse(String(text)); } catch { return null; } };

  if ((webkit || webview) && !window.__cnHostDeliver) {
    const deliver = (m) => {
      if (!m || typeof m !== 'object') return;
      const kind = typeof m.id === 'number' ? 'cnhost:reply' : typeof m.event === 'string' ? 'cnhost:event' : null;
      if (kind) doc.dispatchEvent(new CustomEvent(kind, { detail: JSON.stringify(m) }));
    };
    Object.defineProperty(window, '__cnHostDeliver', { value: deliver });
    if (webview) webview.addEventListener('message', (e) => deliver(e.data));
    doc.addEventListener('cnhost:call', (e) => {
      const call = parse(e.detail);
      if (!call || typeof call !== 'object' || typeof call.id !== 'number') return;
      const failed = (err) => deliver({ id: call.id, ok: false, error: err instanceof Error ? err.message : String(err) });
      const message = {
        id: call.id,
        cmd: String(call.cmd),
        args: call.args === undefined ? {} : call.args,
        origin: location.origin,
        top: window.top === window,
      };
      try {
        if (webview) webview.postMessage(message);
        else webkit.postMessage(message).then(deliver, failed);
      } catch (err) {
        failed(err);
      }
    });
  }
  if (webkit || window.cnHost) return;

  const pending = new Map();
  const listeners = new Map();
  let last = 0;
  doc.addEventListener('cnhost:reply', (e) => {
    const r = parse(e.detail);
    const waiting = r && pending.get(r.id);
    if (!waiting) return;
    pending.delete(r.id);
    if (r.ok) waiting.resolve(r.value); else waiting.reject(r.error);
  });
  doc.addEventListener('cnhost:event', (e) => {
    const ev = parse(e.detail);
    if (!ev) return;
    for (const callback of [...(listeners.get(ev.event) || [])]) {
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
