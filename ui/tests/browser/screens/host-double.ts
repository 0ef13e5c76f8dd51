// Test double of the desktop host's command bridge, for the screen tests:
// the real host needs the GTK window, the Xray core and the machine's proxy
// setting, none of which the screens' behaviour depends on. It answers the
// commands the screens send as the `HostScript` says, and records every
// call in order. A test may change `window.__hostDouble.script` at any time.

export type PingScript = { ms?: number; error?: string; delayMs?: number }
export type HostScript = {
  /** Latency answers by address; an address not listed answers 42. */
  ping?: Record<string, PingScript>
  startVpn?: { error?: string; delayMs?: number }
  stopVpn?: { error?: string; delayMs?: number }
}
export type HostCall = { cmd: string; args: Record<string, unknown> }

// Plain JS text: it runs in the page before the UI, untouched by the test
// transpiler.
const SOURCE = `
(() => {
  const state = { script: __SCRIPT__, calls: [] };
  window.__hostDouble = state;
  const wait = (ms) => new Promise((r) => setTimeout(r, ms || 0));
  window.cnHost = {
    async invoke(cmd, args) {
      state.calls.push({ cmd, args: JSON.parse(JSON.stringify(args || {})) });
      const s = state.script;
      if (cmd === 'ping_server') {
        const p = (s.ping || {})[String(args.ip)] || {};
        await wait(p.delayMs);
        if (p.error) throw p.error;
        return p.ms === undefined ? 42 : p.ms;
      }
      if (cmd === 'start_vpn' || cmd === 'stop_vpn') {
        const c = (cmd === 'start_vpn' ? s.startVpn : s.stopVpn) || {};
        await wait(c.delayMs);
        if (c.error) throw c.error;
        return cmd === 'start_vpn' ? 'VPN Started' : 'VPN Stopped';
      }
      if (cmd === 'opener.open_url') return null;
      throw 'Command ' + cmd + ' not found';
    },
  };
})();
`

/** Script for addInitScript: installs `window.cnHost` before the UI starts. */
export function hostDoubleInit(script: HostScript = {}): { content: string } {
  return { content: SOURCE.replace('__SCRIPT__', JSON.stringify(script)) }
}
