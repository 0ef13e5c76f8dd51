// An app:// page that a foreign frame navigated to: it sits inside the
// window's page, so its calls are not the app's own.
const row = new URL(location.href).searchParams.get('row') || 'probe';
const LINK = 'vless://2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d@127.0.0.1:443?security=reality&sni=example.com#probe';
const r = { origin: location.origin, channelInPage: typeof window.webkit?.messageHandlers?.cnHost };
try {
  r.ok = await window.cnHost.invoke('start_vpn', { vlessLink: LINK });
} catch (e) {
  r.err = e;
}
console.log(`ROW ${row} ` + JSON.stringify(r));
