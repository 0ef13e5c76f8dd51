// A VLESS + REALITY server made of the real Xray core: its key pair, its
// configuration and the share link that points at it. Shared by the demo
// servers of the one-command run and by the end-to-end suite.
import { execFileSync } from 'node:child_process';

// Keys as `xray x25519` prints them. Newer cores call the public key
// "Password (PublicKey)".
export function parseX25519(out) {
  const privateKey = out.match(/Private ?key:\s*(\S+)/i)?.[1];
  const publicKey = out.match(/(?:Public ?key|Password(?: \(PublicKey\))?):\s*(\S+)/i)?.[1];
  if (!privateKey || !publicKey) throw new Error(`cannot read the key pair from: ${out}`);
  return { privateKey, publicKey };
}

export function x25519(xray) {
  return parseX25519(execFileSync(xray, ['x25519'], { encoding: 'utf8' }));
}

export function newUuid(xray) {
  return execFileSync(xray, ['uuid'], { encoding: 'utf8' }).trim();
}

// One inbound per listen address, all with the same user and keys; REALITY
// borrows its handshake from the TLS site at `target`; the freedom outbound
// reaches whatever the client asks for.
export function realityServerConfig({ listens, port, uuid, keys, target, accessLog }) {
  return {
    log: accessLog ? { loglevel: 'warning', access: accessLog } : { loglevel: 'warning' },
    inbounds: listens.map((listen) => ({
      listen,
      port,
      protocol: 'vless',
      settings: { clients: [{ id: uuid, flow: 'xtls-rprx-vision' }], decryption: 'none' },
      streamSettings: {
        network: 'tcp',
        security: 'reality',
        realitySettings: {
          show: false,
          target,
          xver: 0,
          serverNames: [keys.serverName],
          privateKey: keys.privateKey,
          shortIds: [keys.shortId],
        },
      },
    })),
    outbounds: [{ protocol: 'freedom', tag: 'direct' }],
  };
}

export function realityLink({ host, port, uuid, keys, fragment = 'Demo', extra = {} }) {
  const q = new URLSearchParams({
    encryption: 'none', flow: 'xtls-rprx-vision', security: 'reality', sni: keys.serverName,
    fp: 'chrome', pbk: keys.publicKey, sid: keys.shortId, type: 'tcp', ...extra,
  });
  return `vless://${uuid}@${host}:${port}?${q}#${encodeURIComponent(fragment)}`;
}
