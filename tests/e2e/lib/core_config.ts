// The core configuration a share link must turn into, worked out here on
// its own from Node's WHATWG URL parser, so a fault in the host's parser or
// writer shows as a difference instead of being copied into the expectation.

function sortedKeys(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(sortedKeys);
  if (v && typeof v === 'object') {
    const out: Record<string, unknown> = {};
    for (const k of Object.keys(v).sort()) out[k] = sortedKeys((v as Record<string, unknown>)[k]);
    return out;
  }
  return v;
}

export function expectedCoreConfig(link: string): string {
  const url = new URL(link);
  if (url.protocol !== 'vless:') throw new Error(`not a vless link: ${link}`);
  const params = new Map<string, string>();
  for (const [k, v] of url.searchParams) params.set(k, v); // the last one wins
  const param = (name: string, dflt: string) => params.get(name) ?? dflt;
  const doc = {
    inbounds: [{
      listen: '127.0.0.1', port: 10808, protocol: 'socks',
      settings: { auth: 'noauth', udp: true },
    }],
    log: { loglevel: 'warning' },
    outbounds: [
      {
        protocol: 'vless',
        settings: {
          vnext: [{
            address: url.hostname,
            port: url.port === '' ? 443 : Number(url.port),
            users: [{ encryption: 'none', flow: param('flow', 'xtls-rprx-vision'), id: url.username }],
          }],
        },
        streamSettings: {
          network: 'tcp',
          security: 'reality',
          realitySettings: {
            fingerprint: param('fp', 'chrome'),
            publicKey: param('pbk', ''),
            serverName: param('sni', ''),
            shortId: param('sid', ''),
            show: false,
            spiderX: param('spx', '/'),
          },
        },
      },
      { protocol: 'freedom', tag: 'direct' },
    ],
  };
  return JSON.stringify(sortedKeys(doc));
}
