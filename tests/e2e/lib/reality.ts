// A VLESS + REALITY server made of the real Xray core, on loopback, and the
// share link that points at it.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { start, type Proc } from './proc.ts';
import { tempDir } from './temp.ts';
import { startTlsTarget, waitForPort, type TlsTarget } from './net.ts';

export function xrayBin(): string {
  const bin = process.env.CN_E2E_XRAY || process.env.CN_XRAY_BIN;
  if (!bin || !existsSync(bin)) {
    throw new Error(`the real Xray core is needed: set CN_E2E_XRAY or CN_XRAY_BIN (scripts/setup.sh installs it); got ${bin ?? 'nothing'}`);
  }
  return bin;
}

export function x25519(xray: string): { privateKey: string; publicKey: string } {
  const out = execFileSync(xray, ['x25519'], { encoding: 'utf8' });
  const priv = out.match(/Private ?key:\s*(\S+)/i)?.[1];
  // Newer cores call the public key "Password (PublicKey)".
  const pub = out.match(/(?:Public ?key|Password(?: \(PublicKey\))?):\s*(\S+)/i)?.[1];
  if (!priv || !pub) throw new Error(`cannot read the key pair from: ${out}`);
  return { privateKey: priv, publicKey: pub };
}

export function uuid(xray: string): string {
  return execFileSync(xray, ['uuid'], { encoding: 'utf8' }).trim();
}

export interface RealityKeys {
  privateKey: string;
  publicKey: string;
  shortId: string;
  serverName: string;
}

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
  const config = {
    log: { loglevel: 'warning', access: accessLog },
    inbounds: [{
      listen: opts.host,
      port: opts.port,
      protocol: 'vless',
      settings: { clients: [{ id, flow: 'xtls-rprx-vision' }], decryption: 'none' },
      streamSettings: {
        network: 'tcp',
        security: 'reality',
        realitySettings: {
          show: false,
          target: `127.0.0.1:${tlsTarget.port}`,
          xver: 0,
          serverNames: [keys.serverName],
          privateKey: keys.privateKey,
          shortIds: [keys.shortId],
        },
      },
    }],
    // The freedom outbound is what reaches the loopback HTTP target.
    outbounds: [{ protocol: 'freedom', tag: 'direct' }],
  };
  const configPath = join(dir, 'server.json');
  writeFileSync(configPath, JSON.stringify(config, null, 2));
  const proc = start('reality-server', xray, ['run', '-c', configPath]);
  await waitForPort(opts.host, opts.port, 15000).catch((e) => {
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
      const q = new URLSearchParams({
        encryption: 'none', flow: 'xtls-rprx-vision', security: 'reality', sni: keys.serverName,
        fp: 'chrome', pbk: keys.publicKey, sid: keys.shortId, type: 'tcp', ...extra,
      });
      return `vless://${id}@${opts.host}:${opts.port}?${q}#${encodeURIComponent(fragment)}`;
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
