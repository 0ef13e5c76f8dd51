// Loopback ports and the two small servers the tunnel carries traffic to.
import net from 'node:net';
import http from 'node:http';
import tls from 'node:tls';
import { execFileSync, execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { BOUND_MS, sleep } from './proc.ts';
import { tempDir } from './temp.ts';

export function freePort(host = '127.0.0.1'): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, host, () => {
      const port = (s.address() as net.AddressInfo).port;
      s.close(() => resolve(port));
    });
  });
}

export function canConnect(host: string, port: number, timeoutMs = 1000): Promise<boolean> {
  return new Promise((resolve) => {
    const sock = net.connect({ host, port });
    const done = (ok: boolean) => { sock.destroy(); resolve(ok); };
    sock.setTimeout(timeoutMs, () => done(false));
    sock.once('connect', () => done(true));
    sock.once('error', () => done(false));
  });
}

export async function waitForPort(host: string, port: number, timeoutMs = BOUND_MS): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await canConnect(host, port))) {
    if (Date.now() > deadline) throw new Error(`nothing listens on ${host}:${port} after ${timeoutMs} ms`);
    await sleep(100);
  }
}

export async function waitForPortClosed(host: string, port: number, timeoutMs = BOUND_MS): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (await canConnect(host, port)) {
    if (Date.now() > deadline) throw new Error(`${host}:${port} still accepts after ${timeoutMs} ms`);
    await sleep(100);
  }
}

export interface HttpTarget {
  port: number;
  marker: string;
  hits: number;
  close(): Promise<void>;
}

// The page the tunnel must reach: answers a marker only this run knows.
export async function startHttpTarget(host = '127.0.0.1'): Promise<HttpTarget> {
  const marker = `cn-e2e-target-${process.pid}-${Date.now()}`;
  const target: HttpTarget = { port: 0, marker, hits: 0, close: async () => undefined };
  const server = http.createServer((_req, res) => {
    target.hits += 1;
    res.writeHead(200, { 'content-type': 'text/plain', 'x-cn-e2e-target': marker });
    res.end(marker);
  });
  await new Promise<void>((r) => server.listen(0, host, r));
  target.port = (server.address() as net.AddressInfo).port;
  target.close = () => new Promise((r) => { server.closeAllConnections(); server.close(() => r()); });
  return target;
}

export interface TlsTarget {
  port: number;
  handshakes: number;
  close(): Promise<void>;
}

// A TLS 1.3 site for REALITY to borrow its handshake from; the certificate is
// self-signed for `serverName` and made fresh by openssl.
export async function startTlsTarget(serverName: string, host = '127.0.0.1'): Promise<TlsTarget> {
  const dir = tempDir('cn-e2e-tls-');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-days', '2', '-subj', `/CN=${serverName}`, '-addext', `subjectAltName=DNS:${serverName}`,
    '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')], { stdio: 'ignore' });
  const target: TlsTarget = { port: 0, handshakes: 0, close: async () => undefined };
  const server = tls.createServer({
    key: readFileSync(join(dir, 'key.pem')),
    cert: readFileSync(join(dir, 'cert.pem')),
    minVersion: 'TLSv1.3',
  }, (sock) => {
    target.handshakes += 1;
    sock.on('error', () => undefined);
    sock.end('HTTP/1.1 200 OK\r\ncontent-length: 2\r\nconnection: close\r\n\r\nok');
  });
  server.on('tlsClientError', () => undefined);
  await new Promise<void>((r) => server.listen(0, host, r));
  target.port = (server.address() as net.AddressInfo).port;
  target.close = () => new Promise((r) => server.close(() => r()));
  return target;
}

// A plain listener: something that answers the latency probe's connect.
export async function startTcpListener(host: string, port: number): Promise<{ close(): Promise<void> }> {
  const sockets = new Set<net.Socket>();
  const server = net.createServer((s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); s.on('error', () => undefined); });
  await new Promise<void>((resolve, reject) => { server.once('error', reject); server.listen(port, host, resolve); });
  return { close: () => new Promise((r) => { for (const s of sockets) s.destroy(); server.close(() => r()); }) };
}

export interface CurlResult { ok: boolean; status: number; body: string; err: string }

// curl, as a user's program would, through the core's SOCKS endpoint.
export function curlViaSocks(url: string, socks = '127.0.0.1:10808', timeoutS = 8): Promise<CurlResult> {
  return new Promise((resolve) => {
    execFile('curl', ['-sS', '--max-time', String(timeoutS), '--socks5-hostname', socks, url],
      { encoding: 'utf8' }, (error, stdout, stderr) => {
        resolve({ ok: !error, status: error ? ((error as { code?: number }).code ?? -1) : 0, body: stdout, err: stderr });
      });
  });
}
