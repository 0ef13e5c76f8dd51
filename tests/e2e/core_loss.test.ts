// A held core that dies by itself, in the real window: the host switches the
// proxy off at once, the page hears about it through cnHost.on, and
// vpn_status no longer says running.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import type { WebDriver } from 'selenium-webdriver';
import { startWorld, type World } from './lib/world.ts';
import { installProgram, proxySetting, type Install } from './lib/program.ts';
import { makeRealityKeys } from './lib/reality.ts';
import { readDoubleRecord, runningFrom } from './lib/cores.ts';
import { BOUND_MS, waitFor } from './lib/proc.ts';
import { paths } from './lib/paths.ts';
import { suiteNodes } from './lib/nodes.ts';

const PROXY_OFF = /^🪟 \S+: Системный прокси ВЫКЛЮЧЕН$/;
// The double serves the SOCKS port and connects nowhere: any valid link does.
const LINK = 'vless://2f6b8c3e-1d4a-4b7e-9c2a-5e8f0a1b3c4d@127.0.0.1:443?sni=example.com#loss';

interface Loss { exitCode: number | null; lines: string[]; reason: string }

// A page call through the bridge; a rejection comes back as { error }.
async function invoke(driver: WebDriver, name: string, args: object): Promise<unknown> {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.cnHost.invoke(arguments[0], arguments[1]).then((value) => done({ value }), (error) => done({ error: String(error) }));`,
    name, args);
}

// The UI may show its own alert for the loss; answer it so scripts can run.
async function dismissAnyAlert(driver: WebDriver): Promise<void> {
  try { await (await driver.switchTo().alert()).accept(); } catch { /* none open */ }
}

describe('a core lost while held', { timeout: 540_000 }, () => {
  let world: World;
  let install: Install;

  before(async () => {
    world = await startWorld(suiteNodes(makeRealityKeys()));
    install = installProgram(paths.coreDouble);
  });

  after(async () => {
    await world?.stop();
  });

  it('switches the proxy off at once, tells the page, and reports not running', async () => {
    const { driver } = await world.open(install);
    await waitFor('the bridge', () => driver.executeScript('return typeof window.cnHost?.on === "function"'), BOUND_MS);
    await driver.executeScript(
      `window.__cnLost = [];
       window.cnHost.on('vpn_core_lost', (payload) => window.__cnLost.push(payload));`);

    assert.deepEqual(await invoke(driver, 'start_vpn', { vlessLink: LINK, nodeId: 5 }), { value: 'VPN Started' });
    const status = (await invoke(driver, 'vpn_status', {})) as { value: { running: boolean; nodeId: unknown } };
    assert.equal(status.value.running, true);
    assert.equal(status.value.nodeId, 5);
    assert.equal(proxySetting(world.home).mode, "'manual'");

    const record = readDoubleRecord(join(dirname(world.home.configJson), 'core_double.record'));
    assert.ok(record, 'the core double left no record');
    assert.deepEqual(runningFrom(join(install.dir, 'xray')).map((p) => p.pid), [record.pid]);
    const offLines = () => install.stdout().split('\n').filter((l) => PROXY_OFF.test(l)).length;
    const offBefore = offLines();

    const killedAt = Date.now();
    process.kill(record.pid, 'SIGKILL');
    await waitFor('the proxy switched off', () => proxySetting(world.home).mode === "'none'", BOUND_MS, 10);
    // A figure, not a verdict: how soon the loss was noticed depends on the machine.
    console.log(`proxy off ${Date.now() - killedAt} ms after the core was killed`);
    await waitFor('the proxy-off line', () => offLines() === offBefore + 1, BOUND_MS);

    const lost = await waitFor('the page to hear of the loss', async () => {
      await dismissAnyAlert(driver);
      const got = (await driver.executeScript('return window.__cnLost')) as Loss[];
      return got.length > 0 ? got : undefined;
    }, BOUND_MS);
    assert.equal(lost.length, 1);
    assert.equal(lost[0].exitCode, null);
    assert.deepEqual(lost[0].lines, []);
    assert.equal(lost[0].reason, 'Ядро завершилось само (остановлено сигналом)');

    await dismissAnyAlert(driver);
    assert.deepEqual(await invoke(driver, 'vpn_status', {}),
      { value: { running: false, since: null, nodeId: null, mode: null, blocked: false } });
    assert.deepEqual(runningFrom(join(install.dir, 'xray')), []);
  });
});
