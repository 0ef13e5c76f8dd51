// Auto-connect at start in the real window, with the real core: a location
// whose REALITY server runs is connected again at the next start, with its
// tunnel check through the server; a location whose server's port is closed
// is not: the window says why and no proxy and no core are left.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { SERVICE_PORT, type World } from './lib/world.ts';
import { identifier, proxySetting, type Install } from './lib/program.ts';
import { makeRealityKeys, type RealityServer } from './lib/reality.ts';
import { signedInWithRealityServer } from './lib/signed_in.ts';
import { runningFrom } from './lib/cores.ts';
import { waitForPort, waitForPortClosed } from './lib/net.ts';
import { waitFor } from './lib/proc.ts';
import { answerAlert, clickText, goTo, pressTile, tiles, waitForChip, waitForElement } from './lib/ui.ts';
import { DE, DE_ID, FI } from './lib/nodes.ts';

const reality = makeRealityKeys();
const FI_ID = 12; // 127.0.0.3:443: nothing listens there

describe('auto-connect at start', { timeout: 280_000 }, () => {
  let world: World;
  let server: RealityServer;
  let program: Install;
  let userId = '';

  const cores = () => runningFrom(join(program.dir, 'xray'));
  const settingsFile = () => join(world.home.env.XDG_CONFIG_HOME!, identifier(), 'settings.json');
  const settings = () => (existsSync(settingsFile()) ? JSON.parse(readFileSync(settingsFile(), 'utf8')) : {});

  before(async () => {
    ({ world, program, server, userId } = await signedInWithRealityServer(reality, `auto-${process.pid}@e2e.corvane.test`));
  });

  after(async () => {
    await world?.stop();
    await server?.stop();
  });

  it('a location whose check passed is remembered, and the switch is turned on with the keyboard', async () => {
    const { driver } = world.window!;
    assert.equal(settings().auto_connect ?? false, false, 'auto-connect is off by default');
    await waitFor('the tiles', async () => (await tiles(driver)).length === 3, 15000, 200);
    await pressTile(driver, DE);
    await waitForChip(driver, DE, 'Подключено');
    await waitFor('the check through the REALITY server', () => server.accepted('127.0.0.1', SERVICE_PORT).length > 0, 30000, 250);
    await waitFor('the location to be remembered', () => settings().last_location === DE_ID, 15000, 200);

    await goTo(driver, 'О сервисе');
    await waitForElement(driver, '[data-setting="auto_connect"]');
    // Tab from the page's start until the switch has the focus, then Space.
    await driver.executeScript('document.activeElement?.blur()');
    let reached = false;
    for (let i = 0; i < 40 && !reached; i++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      reached = await driver.executeScript('return document.activeElement?.dataset?.setting === "auto_connect"');
    }
    assert.ok(reached, 'Tab never reached the auto-connect switch');
    await driver.actions().sendKeys(Key.SPACE).perform();
    await waitFor('auto-connect saved on', () => settings().auto_connect === true, 15000, 200);
    const box = await driver.findElement(By.css('[data-setting="auto_connect"]'));
    assert.equal(await box.isSelected(), true);
  });

  it('a node that works: the next start connects it, and its tunnel check goes through the server', async () => {
    await world.closeByUser(program);
    await waitForPortClosed('127.0.0.1', 10808);
    assert.equal(proxySetting(world.home).mode, "'none'");
    const checksBefore = server.accepted('127.0.0.1', SERVICE_PORT).length;

    const { driver } = await world.open(program);
    await waitForChip(driver, DE, 'Подключено', 60000);
    await waitFor('a new check through the REALITY server', () => server.accepted('127.0.0.1', SERVICE_PORT).length > checksBefore, 30000, 250);
    await waitForPort('127.0.0.1', 10808, 10000);
    assert.deepEqual(proxySetting(world.home), { mode: "'manual'", host: "'127.0.0.1'", port: '10808' });
    assert.equal(cores().length, 1);
  });

  it('the core log holds what the core said, without the id or the link, and "Скопировать журнал" copies it', async () => {
    const { driver } = world.window!;
    const log = join(world.home.env.XDG_CONFIG_HOME!, identifier(), 'core.log');
    await waitFor('the core\'s start line in core.log', () => existsSync(log) && /started/.test(readFileSync(log, 'utf8')), 15000, 200);
    const text = readFileSync(log, 'utf8');
    assert.equal(statSync(log).mode & 0o777, 0o600);
    assert.equal(text.includes(userId), false, 'the user\'s id is in core.log');
    assert.equal(/vless:\/\/(?!\[hidden\])/i.test(text), false, 'a share link is in core.log');

    await goTo(driver, 'О сервисе');
    await clickText(driver, '[data-core-log-copy]', 'Скопировать журнал');
    await waitFor('the copy to be done', async () => {
      const note = await (await driver.findElement(By.css('[data-core-log-note]'))).getText();
      if (note.startsWith('Не удалось')) throw new Error(note);
      return note === 'Журнал скопирован';
    }, 15000, 200);
    await goTo(driver, 'Локации');
  });

  it('a node that does not work: the window says why, no proxy is left on and no core runs', async () => {
    await world.closeByUser(program);
    await waitForPortClosed('127.0.0.1', 10808);
    // The last location is one whose server's port is closed.
    writeFileSync(settingsFile(), JSON.stringify({ ...settings(), last_location: FI_ID }), { mode: 0o600 });

    const { driver } = await world.open(program);
    const text = await answerAlert(driver, true, 60000);
    assert.match(text, /^Автоподключение не удалось:\n\S/);
    await waitForChip(driver, FI, 'Доступно', 20000);
    await waitForPortClosed('127.0.0.1', 10808);
    assert.equal(proxySetting(world.home).mode, "'none'");
    assert.equal(cores().length, 0);
    // Still the one it was: a failed location is not remembered.
    assert.equal(settings().last_location, FI_ID);
  });
});
