// The node list the suite gives the service: loopback addresses only.
import { randomBytes } from 'node:crypto';
import type { RealityKeys } from './reality.ts';
import type { NodeSpec } from './service.ts';

export const NL = 'Нидерланды'; // 127.0.0.1: the suite answers on its port 443
export const FI = 'Финляндия'; // 127.0.0.3: nothing listens, the probe is refused
export const DE = 'Германия'; // 127.0.0.2: where the REALITY server goes
export const DE_ID = 13;

// Keys of nodes that run no server only need the right form.
function someKey(): string {
  return randomBytes(32).toString('base64url');
}

export function suiteNodes(reality: RealityKeys = { privateKey: '', publicKey: someKey(), shortId: 'c0ffee', serverName: 'www.example.test' }): NodeSpec[] {
  return [
    { id: 11, name: `🇳🇱 ${NL}`, ip_address: '127.0.0.1', server_name: 'nl-e2e-1', port: 443, sni: 'www.example.test',
      public_key: someKey(), short_id: 'a1b2c3d4', img_url: '/img/waves.png' },
    { id: 12, name: `🇫🇮 ${FI}`, ip_address: '127.0.0.3', server_name: 'fi-e2e-1', port: 443, sni: 'www.example.test',
      public_key: someKey(), short_id: '0f0f', img_url: null },
    { id: DE_ID, name: `🇩🇪 ${DE}`, ip_address: '127.0.0.2', server_name: 'de-e2e-1', port: 443, sni: reality.serverName,
      public_key: reality.publicKey, short_id: reality.shortId, img_url: '/img/waves.png' },
  ];
}
