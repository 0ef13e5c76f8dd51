// A VLESS + REALITY server made of the real Xray core, on loopback, and the
// share link that points at it.
import * as demo from '../../../tools/demo/reality.mjs';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BOUND_MS, start, type Proc } from './proc.ts';
import { tempDir } from './temp.ts';
import { startTlsTarget, waitForPort, type TlsTarget } from './net.ts';

export function xrayBin(): string {
  const bin = process.env.CN_E2E_XRAY || process.env.CN_XRAY_BIN;
  if (!bin || !existsSync(bin)) {
    throw new Error(`the real Xray core is needed: set CN_E2E_XRAY or CN_XRAY_BIN (scripts/setup.sh installs it); got ${bin ?? 'nothing'}`);
  }
  return bin;
}

export const x25519 = demo.x25519;
export const uuid = demo.newUuid;

export type RealityKeys = demo.RealityKeys;

export function makeRealityKeys(serverName = 'reality.e2e.corvane.test'): RealityKeys {
  return { ...x25519(xrayBin()), shortId: randomBytes(4).toString('hex'), serverName };
}

export interface RealityServer {
  host: string;
  port: number;
  uuid: string;
  keys: RealityKeys;
  accessLog: string;
  proc: Proc;
  tls: TlsTarget;
  link(fragment?: string, extra?: Record<string, string>): string;
  // Lines of the server's access log that name this destination.
  accepted(host: string, port: number): string[];
  stop(): Promise<void>;
}

// One user (`uuid`), one key pair; REALITY borrows its handshake from a
// local TLS 1.3 site that answers for the server name.
export async function startRealityServer(opts: { host: string; port: number; keys?: RealityKeys; uuid?: string }): Promise<RealityServer> {
  const xray = xrayBin();
  const keys = opts.keys ?? makeRealityKeys();
  const id = opts.uuid ?? uuid(xray);
  const tlsTarget = await startTlsTarget(keys.serverName);
  const dir = tempDir('cn-e2e-reality-');
  const accessLog = join(dir, 'access.log');
  const config = demo.realityServerConfig({
    listens: [opts.host], port: opts.port, uuid: id, keys, target: `127.0.0.1:${tlsTarget.port}`, accessLog,
  });
  const configPath = join(dir, 'server.json');
  writeFileSync(configPath, JSON.stringify(config, null, 2));
  const proc = start('reality-server', xray, ['run', '-c', configPath]);
  await waitForPort(opts.host, opts.port, BOUND_MS).catch((e) => {
    throw new Error(`${e.message}\n${proc.stdout()}\n${proc.stderr()}`);
  });
  return {
    host: opts.host,
    port: opts.port,
    uuid: id,
    keys,
    accessLog,
    proc,
    tls: tlsTarget,
    link(fragment = 'E2E', extra = {}) {
      return demo.realityLink({ host: opts.host, port: opts.port, uuid: id, keys, fragment, extra });
    },
    accepted(host, port) {
      if (!existsSync(accessLog)) return [];
      return readFileSync(accessLog, 'utf8').split('\n').filter((l) => l.includes(`accepted tcp:${host}:${port}`));
    },
    async stop() {
      await proc.stop();
      await tlsTarget.close();
    },
  };
}
