#!/usr/bin/env node
// Demo servers for the one-command run, all on loopback: the real Xray core
// as a VLESS + REALITY server on the demo nodes' addresses, the TLS site it
// borrows its handshake from, and a small web site to visit through the
// tunnel. Keys are made at first run and kept in --dir beside the demo
// database, together with the nodes file the account service reads.
//
// usage: demo-servers.mjs --xray PATH --dir DIR [--port N] [--site-port N]
// Prints "demo: ready" once everything listens; runs until SIGTERM/SIGINT.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync, mkdirSync, chmodSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import http from 'node:http';
import net from 'node:net';
import tls from 'node:tls';
import { join } from 'node:path';
import { x25519, newUuid, realityServerConfig } from './reality.mjs';
import { demoNodes, DEMO_ADDRESSES } from './demo-nodes.mjs';

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  if (i >= 0 && i + 1 < process.argv.length) return process.argv[i + 1];
  if (fallback === undefined) {
    console.error(`demo: ${name} is required`);
    process.exit(2);
  }
  return fallback;
}

const xray = option('--xray');
const dir = option('--dir');
const sitePort = Number(option('--site-port', '8780'));
mkdirSync(dir, { recursive: true, mode: 0o700 });

function writePrivate(path, text) {
  writeFileSync(path, text, { mode: 0o600 });
  chmodSync(path, 0o600);
}

// The demo's identity: made once, so the service's stored nodes keep
// matching the servers across runs.
const statePath = join(dir, 'demo-servers.json');
let state;
if (existsSync(statePath)) {
  state = JSON.parse(readFileSync(statePath, 'utf8'));
} else {
  state = {
    ...x25519(xray),
    shortId: randomBytes(4).toString('hex'),
    serverName: 'demo.corvane.test',
    clientId: newUuid(xray),
  };
  writePrivate(statePath, JSON.stringify(state, null, 2) + '\n');
}

const keyPath = join(dir, 'demo-tls-key.pem');
const certPath = join(dir, 'demo-tls-cert.pem');
if (!existsSync(keyPath) || !existsSync(certPath)) {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-days', '3650', '-subj', `/CN=${state.serverName}`, '-addext', `subjectAltName=DNS:${state.serverName}`,
    '-keyout', keyPath, '-out', certPath], { stdio: 'ignore' });
  chmodSync(keyPath, 0o600);
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server.address().port));
  });
}

// Ports below 1024 need root; the probe measures port 443, so the demo uses
// it when it can.
async function serverPort() {
  const wanted = process.argv.includes('--port') ? Number(option('--port')) : 443;
  const probe = net.createServer();
  try {
    await listen(probe, wanted, DEMO_ADDRESSES[0]);
    return wanted;
  } catch (e) {
    if (wanted !== 443 || e.code !== 'EACCES') throw e;
    console.error('demo: port 443 needs root; the servers use 8443, so the latency column shows ERR');
    return 8443;
  } finally {
    probe.close();
  }
}

const port = await serverPort();

const tlsSite = tls.createServer({ key: readFileSync(keyPath), cert: readFileSync(certPath), minVersion: 'TLSv1.3' },
  (sock) => {
    sock.on('error', () => undefined);
    sock.end('HTTP/1.1 200 OK\r\ncontent-length: 2\r\nconnection: close\r\n\r\nok');
  });
tlsSite.on('tlsClientError', () => undefined);
const tlsPort = await listen(tlsSite, 0, '127.0.0.1');

const page = `<!doctype html><html lang="ru"><meta charset="utf-8"><title>CorvaneNet demo</title>
<body style="font-family:sans-serif;margin:3em"><h1>Туннель работает</h1>
<p>Эта страница открыта через демонстрационный сервер CorvaneNet на этой машине.</p></body></html>\n`;
const site = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'x-corvanenet-demo': 'site' });
  res.end(page);
});
await listen(site, sitePort, '127.0.0.1');

const configPath = join(dir, 'demo-reality.json');
writePrivate(configPath, JSON.stringify(realityServerConfig({
  listens: DEMO_ADDRESSES, port, uuid: state.clientId, keys: state, target: `127.0.0.1:${tlsPort}`,
}), null, 2));
writeFileSync(join(dir, 'demo-nodes.json'), JSON.stringify(demoNodes({ port, keys: state }), null, 2) + '\n');

const core = spawn(xray, ['run', '-c', configPath], { stdio: ['ignore', 'ignore', 'pipe'] });
let coreErr = '';
core.stderr.on('data', (d) => { coreErr += d; });
let stopping = false;
core.on('exit', (code) => {
  if (stopping) return;
  console.error(`demo: the REALITY server stopped (${code}): ${coreErr.trim().split('\n').pop() ?? ''}`);
  process.exit(1);
});

function canConnect(host, p) {
  return new Promise((resolve) => {
    const s = net.connect({ host, port: p });
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}
const deadline = Date.now() + 15000;
for (const host of DEMO_ADDRESSES) {
  while (!(await canConnect(host, port))) {
    if (Date.now() > deadline) {
      console.error(`demo: the REALITY server does not listen on ${host}:${port}\n${coreErr}`);
      core.kill('SIGKILL');
      process.exit(1);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

function stop() {
  stopping = true;
  core.kill('SIGTERM');
  site.close();
  tlsSite.close();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
process.on('SIGHUP', stop);

console.log(`demo: REALITY servers on ${DEMO_ADDRESSES.join(', ')} port ${port}; web site http://127.0.0.1:${sitePort}/`);
console.log(`demo: client id ${state.clientId}`);
console.log('demo: ready');
