// A site of another origin for the window tests, on 127.0.0.2:PORT: an
// address of its own, so no client's ephemeral port on 127.0.0.1 can take it. Every
// request path is appended to LOG, so a test can tell what the window loaded.
// usage: node foreign_site.js PORT LOG
const http = require('http');
const fs = require('fs');
const [port, log] = process.argv.slice(2);
const LINK = 'vless://2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d@127.0.0.1:443?security=reality&sni=example.com#foreign';

// The page asks the host to start a tunnel and reports what it got, and
// whether it could reach the document above it.
const caller = (row) => `<!doctype html><title>foreign</title><script>(async () => {
  const r = { origin: location.origin, channelInPage: typeof window.webkit?.messageHandlers?.cnHost };
  try { r.ok = await window.cnHost.invoke('start_vpn', { vlessLink: '${LINK}' }); } catch (e) { r.err = e; }
  try { parent.document.dispatchEvent(new CustomEvent('cnhost:call', { detail: '{}' })); r.parentDocument = parent === window ? 'self' : 'reachable'; }
  catch (e) { r.parentDocument = e.name; }
  console.log('ROW ${row} ' + JSON.stringify(r));
})();</script>`;

const pages = {
  '/frame.html': (url) => caller(url.searchParams.get('row') || 'frame'),
  '/top.html': () => caller('foreign-top'),
  '/to-app.html': () => `<!doctype html><script>location.replace('app://localhost/probe.html?row=foreign-to-app')</script>`,
  '/outside.html': () => '<!doctype html><title>outside</title><p>outside',
};

http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.2');
  fs.appendFileSync(log, url.pathname + '\n');
  const page = pages[url.pathname];
  res.writeHead(page ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(page ? page(url) : 'not found');
}).listen(Number(port), '127.0.0.2', () => fs.appendFileSync(log, 'LISTENING\n'));
