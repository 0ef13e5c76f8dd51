// Every way content other than the app's own page could try to start a
// tunnel, one row each; what each got is reported on the console. The test
// host runs this page twice: with the navigation policy (nothing foreign
// loads at all) and without it (the bridge's own check answers).
const FOREIGN = 'http://127.0.0.2:27232';
const LINK = 'vless://2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d@127.0.0.1:443?security=reality&sni=example.com#sources';

// What a frame runs: the same call the app makes, and the report.
const frameHtml = (row) => `<!doctype html><script>(async () => {
  const r = { origin: location.origin, channelInPage: typeof window.webkit?.messageHandlers?.cnHost };
  try { r.ok = await window.cnHost.invoke('start_vpn', { vlessLink: '${LINK}' }); } catch (e) { r.err = e; }
  console.log('ROW ${row} ' + JSON.stringify(r));
})();</` + 'script>';

const frames = [
  `${FOREIGN}/frame.html?row=cross-origin`,
  'data:text/html,' + encodeURIComponent(frameHtml('data')),
  URL.createObjectURL(new Blob([frameHtml('blob')], { type: 'text/html' })),
  // Navigates itself to app://localhost/probe.html inside the frame.
  `${FOREIGN}/to-app.html`,
];

const settled = frames.map((src) => new Promise((resolve) => {
  const frame = document.createElement('iframe');
  frame.src = src;
  frame.addEventListener('load', resolve);
  setTimeout(resolve, 10000);
  document.body.append(frame);
}));
await Promise.all(settled);
console.log('FRAMES SETTLED');

// A foreign page in the window itself. Without the policy it loads and
// reports its own row; with it the page stays here.
setTimeout(() => {
  console.log('STILL HERE');
  // A user's click on a link to an outside page: it opens outside, and the
  // window keeps showing the app.
  const a = document.createElement('a');
  a.href = `${FOREIGN}/outside.html`;
  a.textContent = 'outside';
  a.style.cssText = 'position:fixed;inset:0;display:block;background:#eee;z-index:10';
  document.body.append(a);
  let ticks = 0;
  setInterval(() => console.log('ALIVE ' + ++ticks), 500);
  console.log('LINK READY');
}, 3000);
location.href = `${FOREIGN}/top.html`;
