// The tunnel on its own, before any window: the configuration a share link
// turns into, run by the real core, reaches a loopback site through a real
// VLESS + REALITY server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BOUND_MS, start } from './lib/proc.ts';
import { tempDir } from './lib/temp.ts';
import { curlViaSocks, freePort, startHttpTarget, waitForPort, waitForPortClosed, type HttpTarget } from './lib/net.ts';
import { startRealityServer, x25519, xrayBin, type RealityServer } from './lib/reality.ts';
import { expectedCoreConfig } from './lib/core_config.ts';

let server: RealityServer;
let site: HttpTarget;

before(async () => {
  await waitForPortClosed('127.0.0.1', 10808, BOUND_MS).catch(() => {
    throw new Error('127.0.0.1:10808 is taken by something else; the client core needs it');
  });
  site = await startHttpTarget();
  server = await startRealityServer({ host: '127.0.0.1', port: await freePort() });
});

after(async () => {
  await server?.stop();
  await site?.close();
});

async function runClient(link: string) {
  const dir = tempDir('cn-e2e-client-');
  const path = join(dir, 'config.json');
  writeFileSync(path, expectedCoreConfig(link));
  const proc = start('xray-client', xrayBin(), ['run', '-c', path]);
  await waitForPort('127.0.0.1', 10808, BOUND_MS);
  return proc;
}

test('a share link\'s configuration tunnels to a loopback site and stops with the core', async () => {
  const client = await runClient(server.link());
  const url = `http://127.0.0.1:${site.port}/`;
  try {
    const res = await curlViaSocks(url);
    assert.ok(res.ok, `request through the tunnel failed: ${res.err}\nclient: ${client.stderr()}${client.stdout()}`);
    assert.equal(res.body, site.marker);
    assert.ok(server.accepted('127.0.0.1', site.port).length >= 1,
      'the REALITY server\'s access log does not show the request, so it did not go through the tunnel');
  } finally {
    await client.stop();
  }
  await waitForPortClosed('127.0.0.1', 10808);
  const hits = site.hits;
  const after = await curlViaSocks(url, '127.0.0.1:10808', 3);
  assert.equal(after.ok, false, 'the SOCKS endpoint still answers after the core stopped');
  assert.equal(site.hits, hits);
});

test('a link with another server key gets nowhere', async () => {
  const wrong = x25519(xrayBin()).publicKey;
  const before = server.accepted('127.0.0.1', site.port).length;
  const hits = site.hits;
  const client = await runClient(server.link('wrong key', { pbk: wrong }));
  try {
    const res = await curlViaSocks(`http://127.0.0.1:${site.port}/`, '127.0.0.1:10808', 4);
    assert.equal(res.ok && res.body === site.marker, false, 'a wrong REALITY key still reached the site');
    assert.equal(site.hits, hits);
    assert.equal(server.accepted('127.0.0.1', site.port).length, before);
  } finally {
    await client.stop();
  }
});
