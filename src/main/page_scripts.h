#pragma once
// Page-side scripts of the window shell.
namespace cn::host {

// window.cnHost.invoke(name, args) -> Promise; rejects with the plain error
// text, not an Error wrapping it.
inline constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  if (window.cnHost) return;
  const channel = window.webkit.messageHandlers.cnHost;
  async function invoke(cmd, args) {
    try {
      return await channel.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      throw e instanceof Error ? e.message : e;
    }
  }
  Object.defineProperty(window, 'cnHost', { value: Object.freeze({ invoke }) });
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
