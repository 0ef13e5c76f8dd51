// Calls the host through the bridge and reports what came back on the
// console, which the smoke build copies to standard error.
// Its own loopback address and a port below the ephemeral range: no
// client's outgoing socket can hold it.
const PING_IP = '127.0.0.2';
const PING_PORT = 27231;

async function call(name, args) {
  try {
    return { ok: await window.cnHost.invoke(name, args) };
  } catch (e) {
    return { err: e, type: typeof e };
  }
}

// An event from the host, sent from a worker thread, reaching the listeners
// still subscribed.
async function eventRoundTrip() {
  let unsubscribedCalls = 0;
  const off = window.cnHost.on('smoke_event', () => { unsubscribedCalls += 1; });
  off();
  const got = new Promise((resolve) => window.cnHost.on('smoke_event', resolve));
  const sent = await call('test.emit', { name: 'smoke_event', payload: { n: 1, text: 'Соединение потеряно' } });
  return { sent, payload: await got, unsubscribedCalls };
}

// The tray menu's connect and disconnect reach the page as events.
for (const name of ['tray_connect', 'tray_disconnect']) window.cnHost.on(name, () => console.log('TRAY ' + name));

if ((await call('test.mode')).ok === 'sources') {
  await import('./sources.js');
} else {
  await smoke();
}

async function smoke() {
// The drag strip's gesture: a press asks the host to move the window. The
// window is closed right after it, so the host's answer and event asked for
// here arrive once the window is gone and must be dropped.
document.addEventListener('mousedown', async (e) => {
  if (e.button !== 0) return;
  console.log('DRAG ' + JSON.stringify(await call('window.start_dragging')));
  call('test.emit', { name: 'smoke_event', payload: { late: true }, delay_ms: 3000 });
  call('test.answer_later', { delay_ms: 3000 }).then((r) => console.log('LATE ANSWER ' + JSON.stringify(r)));
});

const runs = Number(localStorage.getItem('smoke_runs') || '0') + 1;
localStorage.setItem('smoke_runs', String(runs));

const report = {
  runs,
  path: location.href,
  version: await call('app.version'),
  name: await call('app.name'),
  title: await call('window.title'),
  innerSize: await call('window.inner_size'),
  resizable: await call('window.is_resizable'),
  decorated: await call('window.is_decorated'),
  ping: await call('ping_server', { ip: PING_IP, port: PING_PORT }),
  refused: await call('window.set_size', { width: 10, height: 10 }),
  closeRefused: await call('window.close'),
  unknown: await call('window.teleport'),
  badPort: await call('ping_server', { ip: '127.0.0.1', port: 70000 }),
  missingLink: await call('start_vpn', {}),
  fileUrl: await call('opener.open_url', { url: 'file:///etc/passwd' }),
  stop: await call('stop_vpn'),
  // Leaves a core running for the close to deal with.
  start: await call('start_vpn', {
    vlessLink: 'vless://2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d@127.0.0.1:443?security=reality&sni=example.com#smoke',
  }),
  routeType: (await fetch('/locations')).headers.get('content-type'),
  jsType: (await fetch('/assets/smoke.js')).headers.get('content-type'),
  // Percent-encoded letters reach the bundle decoded.
  encoded: await (await fetch('/assets/d%61ta.json')).json(),
  // The channel lives in a script world of its own, out of the page's reach.
  channelInPage: typeof window.webkit?.messageHandlers?.cnHost,
  event: await eventRoundTrip(),
};
console.log('SMOKE ' + JSON.stringify(report));
}
