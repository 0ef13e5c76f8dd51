// The demo locations the account service lists: every one on loopback, each
// backed by the demo REALITY server.
export const DEMO_ADDRESSES = ['127.0.0.1', '127.0.0.2', '127.0.0.3', '127.0.0.4', '127.0.0.5'];

const LOCATIONS = [
  ['🇩🇪 Германия', 'de-fra-1', '/img/waves.png'],
  ['🇳🇱 Нидерланды', 'nl-ams-1', '/img/waves.png'],
  ['🇫🇮 Финляндия', 'fi-hel-1', null],
  ['🇺🇸 США', 'us-nyc-1', '/img/waves.png'],
  ['🇯🇵 Япония', 'jp-tyo-1', null],
];

export function demoNodes({ port, keys }) {
  return LOCATIONS.map(([name, server, img], i) => ({
    id: i + 1,
    name,
    ip_address: DEMO_ADDRESSES[i],
    server_name: server,
    img_url: img,
    port,
    sni: keys.serverName,
    public_key: keys.publicKey,
    short_id: keys.shortId,
  }));
}
