// The reference account service on loopback, with its development outbox.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BOUND_MS, start, type Proc } from './proc.ts';
import { waitForPort } from './net.ts';

export interface NodeSpec {
  id: number;
  name: string;
  ip_address: string;
  server_name: string;
  port: number;
  sni: string;
  public_key: string;
  short_id: string;
  img_url?: string | null;
}

export interface Service {
  base: string; // ends in /api
  proc: Proc;
  outboxCode(email: string): Promise<string>;
  call(method: string, path: string, token?: string, body?: unknown): Promise<{ status: number; body: unknown }>;
  stop(): Promise<void>;
}

export async function startService(opts: { bin: string; port: number; dir: string; nodes: NodeSpec[] }): Promise<Service> {
  const nodesFile = join(opts.dir, 'nodes.json');
  writeFileSync(nodesFile, JSON.stringify(opts.nodes, null, 2));
  const proc = start('cn-account-service', opts.bin, ['--host', '127.0.0.1', '--port', String(opts.port),
    '--db', join(opts.dir, 'accounts.sqlite'), '--dev-outbox', '--nodes', nodesFile,
    // The window is under test here, not the abuse limits.
    '--code-cooldown', '0', '--client-rate', '100000', '--codes-per-hour', '100000', '--codes-per-day', '100000']);
  await waitForPort('127.0.0.1', opts.port, BOUND_MS).catch((e) => {
    throw new Error(`${e.message}\nservice stdout:\n${proc.stdout()}\nstderr:\n${proc.stderr()}`);
  });
  const base = `http://127.0.0.1:${opts.port}/api`;
  const call = async (method: string, path: string, token?: string, body?: unknown) => {
    const headers: Record<string, string> = {};
    if (token) headers.authorization = `Bearer ${token}`;
    if (body !== undefined) headers['content-type'] = 'application/json';
    const res = await fetch(base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    let parsed: unknown = text;
    try { parsed = JSON.parse(text); } catch { /* not JSON */ }
    return { status: res.status, body: parsed };
  };
  return {
    base,
    proc,
    call,
    async outboxCode(email) {
      const res = await call('GET', `/dev/outbox?email=${encodeURIComponent(email)}`);
      const code = (res.body as { code?: unknown })?.code;
      if (res.status !== 200 || typeof code !== 'string') {
        throw new Error(`no code in the outbox for ${email}: ${res.status} ${JSON.stringify(res.body)}`);
      }
      return code;
    },
    stop: () => proc.stop(),
  };
}
