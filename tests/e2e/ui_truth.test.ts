// The window tells the truth about the tunnel, with the real core: a reload
// finds the running tunnel again, a node whose server carries nothing shows
// "Нет трафика", and a core that dies is shown, with the proxy switched off.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { SERVICE_PORT, type World } from './lib/world.ts';
import { proxySetting, type Install } from './lib/program.ts';
import { makeRealityKeys, type RealityServer } from './lib/reality.ts';
import { signedInWithRealityServer } from './lib/signed_in.ts';
import { runningFrom } from './lib/cores.ts';
import { waitForPort, waitForPortClosed } from './lib/net.ts';
import { BOUND_MS, waitFor } from './lib/proc.ts';
import { answerAlert, badge, pressTile, tile, tiles, waitForChip, waitForElement } from './lib/ui.ts';
import { DE, NL } from './lib/nodes.ts';

const reality = makeRealityKeys();

describe('the window shows what the host really runs', { timeout: 540_000 }, () => {
  let world: World;
  let server: RealityServer;
  let program: Install;

  const cores = () => runningFrom(join(program.dir, 'xray'));
  const disconnectBars = async () => (await world.window!.driver.findElements(By.css('button.disconnect'))).length;

  before(async () => {
    ({ world, program, server } = await signedInWithRealityServer(reality, `truth-${process.pid}@e2e.corvane.test`));
  });

  after(async () => {
    await world?.stop();
    await server?.stop();
  });

  it('a node whose REALITY server runs is connected, and traffic reaches the service through it', async () => {
    const { driver } = world.window!;
    await waitFor('the tiles', async () => (await tiles(driver)).length === 3, BOUND_MS, 200);
    await pressTile(driver, DE);
    await waitForChip(driver, DE, 'Подключено');
    await waitForPort('127.0.0.1', 10808, BOUND_MS);
    // The traffic check went through the tunnel to the service's own port.
    await waitFor('the check through the REALITY server', () => server.accepted('127.0.0.1', SERVICE_PORT).length > 0, BOUND_MS, 250);
    assert.equal((await tile(driver, DE)).chip, 'Подключено');
    assert.equal(await badge(driver), DE.toUpperCase());
  });

  it('a reload finds the running tunnel: connected, the right tile, the disconnect bar', async () => {
    const { driver } = world.window!;
    await driver.navigate().refresh();
    await waitForChip(driver, DE, 'Подключено');
    assert.deepEqual((await tiles(driver)).filter((t) => t.marked).map((t) => t.name), [DE]);
    assert.equal(await badge(driver), DE.toUpperCase());
    await waitForElement(driver, 'button.disconnect');
    assert.equal(cores().length, 1, 'the reload must not touch the core');
  });

  it('a node whose server carries nothing shows "Нет трафика" and stays up', async () => {
    const { driver } = world.window!;
    // 127.0.0.1:443 only accepts TCP: the core starts, but nothing gets through.
    await pressTile(driver, NL);
    await waitForChip(driver, NL, 'Нет трафика', BOUND_MS);
    assert.equal(await badge(driver), 'НЕТ ТРАФИКА');
    const line = await waitForElement(driver, '[data-no-traffic]');
    assert.match(await line.getText(), /^Нет трафика: /);
    assert.equal(cores().length, 1);
    assert.deepEqual(proxySetting(world.home), { mode: "'manual'", host: "'127.0.0.1'", port: '10808' });
  });

  it('a core that dies: the alert with the reason, disconnected, proxy off', async () => {
    const { driver } = world.window!;
    const [core] = cores();
    assert.ok(core, 'a core should run');
    process.kill(core.pid, 'SIGKILL');
    const text = await answerAlert(driver, true, BOUND_MS);
    assert.match(text, /^Соединение потеряно:\n\S/);
    await waitForChip(driver, NL, 'Доступно');
    assert.equal(await badge(driver), 'OFFLINE');
    await waitFor('the disconnect bar to go', async () => (await disconnectBars()) === 0, BOUND_MS, 200);
    assert.equal(proxySetting(world.home).mode, "'none'");
    await waitForPortClosed('127.0.0.1', 10808);
  });
});
