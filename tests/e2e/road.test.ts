// The road of one connection, through the real window: sign-in, the
// locations with their latencies, a tile press down to config.json, the core
// and the proxy setting, switching, disconnecting, a failed start, the
// profile, a real tunnel, and closing the window.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { By } from 'selenium-webdriver';
import { startWorld, type World } from './lib/world.ts';
import { installProgram, proxySetting, type Install } from './lib/program.ts';
import { makeRealityKeys, xrayBin, startRealityServer, type RealityServer } from './lib/reality.ts';
import { readDoubleRecord, runningFrom } from './lib/cores.ts';
import { expectedCoreConfig } from './lib/core_config.ts';
import { canConnect, curlViaSocks, startHttpTarget, waitForPort, waitForPortClosed, type HttpTarget } from './lib/net.ts';
import { BOUND_MS, waitFor } from './lib/proc.ts';
import { paths } from './lib/paths.ts';
import {
  answerAlert, badge, clickText, goTo, NO_TRAFFIC, pressTile, signIn, storageItem, tile, tiles, waitForChip,
  waitForElement, waitForPath,
} from './lib/ui.ts';
import { DE, FI, NL, suiteNodes } from './lib/nodes.ts';

const PROXY_ON = /^🪟 \S+: Системный прокси ВКЛЮЧЕН$/;
const PROXY_OFF = /^🪟 \S+: Системный прокси ВЫКЛЮЧЕН$/;
const WINDOW_CLOSED = 'Окно закрыто. Экстренно выключаем прокси...';

const reality = makeRealityKeys();
const nodes = suiteNodes(reality);

function lines(text: string): string[] {
  return text.split('\n').filter((l) => l !== '');
}

describe('the road of one connection', { timeout: 540_000 }, () => {
  let world: World;
  let withDouble: Install;
  let token = '';
  const email = `road-${process.pid}@e2e.corvane.test`;

  async function shareLink(id: number): Promise<string> {
    const res = await world.service.call('GET', `/users/me/config/${id}`, token);
    assert.equal(res.status, 200, `config of node ${id}: ${JSON.stringify(res.body)}`);
    const link = (res.body as { vless_link?: string }).vless_link;
    assert.ok(typeof link === 'string' && link.startsWith('vless://'), `no share link in ${JSON.stringify(res.body)}`);
    return link;
  }

  // The double writes its record beside the configuration it was given.
  function doubleRecord(): string {
    return join(dirname(world.home.configJson), 'core_double.record');
  }

  function cores(install: Install) {
    return runningFrom(join(install.dir, 'xray'));
  }

  before(async () => {
    assert.equal(await canConnect('127.0.0.3', 443, 500), false, '127.0.0.3:443 must not answer');
    world = await startWorld(nodes);
    withDouble = installProgram(paths.coreDouble);
  });

  after(async () => {
    await world?.stop();
  });

  it('signs in with the code from the outbox, and the token outlives a restart', async () => {
    const { driver } = await world.open(withDouble);
    await waitForPath(driver, '/');
    await waitForElement(driver, 'input[name="email"]');
    token = await signIn(driver, world.service, email);
    assert.equal((await world.service.call('GET', '/users/me', token)).status, 200);

    const again = await world.open(withDouble);
    await waitForPath(again.driver, '/locations');
    assert.equal(await storageItem(again.driver, 'vpn_token'), token);
  });

  it('lists the locations in the service\'s order with their latencies', async () => {
    const { driver } = world.window!;
    await waitFor('the three tiles', async () => (await tiles(driver)).length === 3, BOUND_MS, 200);
    assert.deepEqual((await tiles(driver)).map((t) => t.name), [NL, FI, DE]);
    await waitFor('the latencies', async () => {
      const [nl, fi] = await tiles(driver);
      return /^\d+ ms$/.test(nl.latency) && fi.latency === 'ERR';
    }, BOUND_MS, 250);
    const [nl, fi] = await tiles(driver);
    assert.equal(nl.dot, 'green', `a loopback answer in ${nl.latency} should be green`);
    assert.equal(fi.dot, 'red');
    for (const t of await tiles(driver)) {
      assert.equal(t.chip, 'Доступно');
      assert.equal(t.marked, false);
    }
    assert.equal(await badge(driver), 'OFFLINE');
  });

  it('a pressed tile writes its link\'s configuration, starts the core and switches the proxy on', async () => {
    const { driver } = world.window!;
    const link = await shareLink(11);
    const before = lines(withDouble.stdout()).length;
    await pressTile(driver, NL);
    await waitForChip(driver, NL, NO_TRAFFIC);
    assert.equal((await tile(driver, NL)).marked, true);
    assert.equal(await badge(driver), NO_TRAFFIC.toUpperCase());
    await waitForElement(driver, 'button.disconnect');

    assert.equal(readFileSync(world.home.configJson, 'utf8'), expectedCoreConfig(link));
    const running = cores(withDouble);
    assert.equal(running.length, 1, `cores running: ${JSON.stringify(running)}`);
    assert.deepEqual(running[0].argv.slice(1), ['run', '-c', world.home.configJson]);
    const record = readDoubleRecord(doubleRecord());
    assert.deepEqual(record, { pid: running[0].pid, args: ['run', '-c', world.home.configJson], config: expectedCoreConfig(link) },
      'what the core itself saw at its start');
    assert.deepEqual(proxySetting(world.home), { mode: "'manual'", host: "'127.0.0.1'", port: '10808' });
    await waitFor('the proxy-on line', () => lines(withDouble.stdout()).slice(before).some((l) => PROXY_ON.test(l)), BOUND_MS);
  });

  it('pressing another tile stops the first core and starts one for the new link', async () => {
    const { driver } = world.window!;
    const [first] = cores(withDouble);
    const link = await shareLink(13);
    const before = lines(withDouble.stdout()).length;
    await pressTile(driver, DE);
    await waitForChip(driver, DE, NO_TRAFFIC);
    assert.equal((await tile(driver, NL)).chip, 'Доступно');
    assert.equal(await badge(driver), NO_TRAFFIC.toUpperCase());

    assert.equal(readFileSync(world.home.configJson, 'utf8'), expectedCoreConfig(link));
    const running = await waitFor('one new core', () => {
      const r = cores(withDouble);
      return r.length === 1 && r[0].pid !== first.pid ? r : undefined;
    }, BOUND_MS);
    assert.deepEqual(readDoubleRecord(doubleRecord()),
      { pid: running[0].pid, args: ['run', '-c', world.home.configJson], config: expectedCoreConfig(link) });
    assert.equal(cores(withDouble).some((c) => c.pid === first.pid), false, 'the first core still runs');
    assert.equal(proxySetting(world.home).mode, "'manual'");
    const fresh = lines(withDouble.stdout()).slice(before);
    const off = fresh.findIndex((l) => PROXY_OFF.test(l));
    const on = fresh.findIndex((l) => PROXY_ON.test(l));
    assert.ok(off >= 0 && on > off, `expected proxy off, then on; got ${JSON.stringify(fresh)}`);
  });

  it('disconnecting switches the proxy off and stops the core', async () => {
    const { driver } = world.window!;
    const written = readFileSync(world.home.configJson, 'utf8');
    const before = lines(withDouble.stdout()).length;
    await (await waitForElement(driver, 'button.disconnect')).click();
    await waitForChip(driver, DE, 'Доступно');
    assert.equal(await badge(driver), 'OFFLINE');
    await waitFor('no core', () => cores(withDouble).length === 0, BOUND_MS);
    assert.equal(proxySetting(world.home).mode, "'none'");
    assert.equal(readFileSync(world.home.configJson, 'utf8'), written, 'config.json stays after a stop');
    await waitFor('the proxy-off line', () => lines(withDouble.stdout()).slice(before).some((l) => PROXY_OFF.test(l)), BOUND_MS);
    await waitFor('the disconnect bar to go', async () => (await driver.findElements(By.css('button.disconnect'))).length === 0, BOUND_MS);
  });

  it('the profile shows the account\'s figures; signing out everywhere stops the tunnel and ends the token', async () => {
    const { driver } = world.window!;
    await pressTile(driver, NL);
    await waitForChip(driver, NL, NO_TRAFFIC);

    const me = (await world.service.call('GET', '/users/me', token)).body as { balance: number; daily_rate: number; referral_code: string };
    await goTo(driver, 'Профиль');
    await waitForPath(driver, '/profile');
    const days = Math.floor(me.balance / me.daily_rate);
    const balance = new Intl.NumberFormat('ru-RU').format(me.balance);
    const text = await waitFor('the profile figures', async () => {
      const t = await (await driver.findElement(By.css('main'))).getText();
      return t.includes(balance) ? t : undefined;
    }, BOUND_MS, 200);
    // The balance card reads "<balance> ₽" then "<days> дней".
    assert.match(text, new RegExp(`${balance.replace(/\s/g, '\\s')}\\s*₽\\s*${days}\\s*дней`));
    assert.ok(text.includes(`Расход: ${me.daily_rate} ₽ / день`), `no rate line in:\n${text}`);
    const code = await driver.findElement(By.css('input[readonly]'));
    assert.equal(await code.getAttribute('value'), me.referral_code);

    await clickText(driver, 'button', 'Выйти везде');
    assert.equal(await answerAlert(driver, true), 'Выйти со всех устройств?');
    await waitForPath(driver, '/');
    assert.equal(await storageItem(driver, 'vpn_token'), null);
    assert.equal((await world.service.call('GET', '/users/me', token)).status, 401);
    await waitFor('no core', () => cores(withDouble).length === 0, BOUND_MS);
    assert.equal(proxySetting(world.home).mode, "'none'");
  });

  it('a start the host cannot make (no core beside it) ends in the connect alert', async () => {
    const noCore = installProgram(null);
    const { driver } = await world.open(noCore);
    await waitForPath(driver, '/');
    token = await signIn(driver, world.service, email);
    const link = await shareLink(11);
    await waitFor('the tiles', async () => (await tiles(driver)).length === 3, BOUND_MS, 200);
    await pressTile(driver, NL);
    const text = await answerAlert(driver, true);
    assert.match(text, /^Ошибка подключения:\n\S/);
    await waitForChip(driver, NL, 'Доступно');
    assert.equal(await badge(driver), 'OFFLINE');
    assert.equal(proxySetting(world.home).mode, "'none'");
    assert.equal(readFileSync(world.home.configJson, 'utf8'), expectedCoreConfig(link), 'the file is written before the core is looked for');
    assert.equal(lines(noCore.stdout()).some((l) => PROXY_ON.test(l)), false);
  });

  describe('with the real core', () => {
    let server: RealityServer;
    let site: HttpTarget;
    let withCore: Install;

    before(async () => {
      const link = await shareLink(13);
      server = await startRealityServer({ host: '127.0.0.2', port: 443, keys: reality, uuid: decodeURIComponent(new URL(link).username) });
      site = await startHttpTarget();
      withCore = installProgram(xrayBin());
    });

    after(async () => {
      await server?.stop();
      await site?.close();
    });

    it('connecting through the window carries traffic through the REALITY server; disconnecting ends it', async () => {
      const { driver } = await world.open(withCore);
      await waitForPath(driver, '/locations');
      await waitFor('the tiles', async () => (await tiles(driver)).length === 3, BOUND_MS, 200);
      await waitFor('a latency for the REALITY node', async () => /^\d+ ms$/.test((await tile(driver, DE)).latency), BOUND_MS, 250);
      await pressTile(driver, DE);
      await waitForChip(driver, DE, 'Подключено');
      await waitForPort('127.0.0.1', 10808, BOUND_MS);
      const url = `http://127.0.0.1:${site.port}/`;
      const res = await curlViaSocks(url);
      assert.ok(res.ok, `no answer through the tunnel: ${res.err}`);
      assert.equal(res.body, site.marker);
      assert.ok(server.accepted('127.0.0.1', site.port).length >= 1, 'the REALITY server did not carry the request');

      await (await waitForElement(driver, 'button.disconnect')).click();
      await waitForChip(driver, DE, 'Доступно');
      await waitForPortClosed('127.0.0.1', 10808);
      const hits = site.hits;
      assert.equal((await curlViaSocks(url, '127.0.0.1:10808', 3)).ok, false);
      assert.equal(site.hits, hits);
    });

    it('closing the window prints its two lines, switches the proxy off and leaves no core', async () => {
      const { driver } = world.window!;
      await pressTile(driver, DE);
      await waitForChip(driver, DE, 'Подключено');
      await waitForPort('127.0.0.1', 10808, BOUND_MS);
      assert.equal(proxySetting(world.home).mode, "'manual'");
      assert.equal(runningFrom(join(withCore.dir, 'corvanenet')).length, 1);
      const before = withCore.stdout().length;

      await world.closeByUser(withCore);
      assert.deepEqual(lines(withCore.stdout().slice(before)).slice(0, 1), [WINDOW_CLOSED]);
      assert.match(lines(withCore.stdout().slice(before))[1] ?? '', PROXY_OFF);
      assert.equal(proxySetting(world.home).mode, "'none'");
      await waitFor('no core', () => cores(withCore).length === 0, BOUND_MS);
      await waitForPortClosed('127.0.0.1', 10808);
      assert.ok(existsSync(world.home.configJson));
    });
  });
});
