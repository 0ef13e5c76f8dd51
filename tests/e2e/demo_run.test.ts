// The one-command run as a newcomer meets it: scripts/run.sh starts the demo
// servers and the account service; the window signs in with the code from
// the service's log, the demo locations show real latencies, and a connect
// carries traffic to the demo web site through the real core.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { BOUND_MS, start, waitFor, type Proc } from './lib/proc.ts';
import { startXvfb, type Display } from './lib/xvfb.ts';
import { installProgram, makeUserHome, proxySetting, type Install, type UserHome } from './lib/program.ts';
import { openWindow, type Window } from './lib/driver.ts';
import { canConnect, curlViaSocks, waitForPortClosed } from './lib/net.ts';
import { xrayBin } from './lib/reality.ts';
import { paths } from './lib/paths.ts';
import { tempDir } from './lib/temp.ts';
import { signIn, tiles, tile, pressTile, waitForChip, waitForElement, waitForPath } from './lib/ui.ts';

const DEMO_PORTS: Array<[string, number]> = [['127.0.0.1', 8787], ['127.0.0.1', 8780], ['127.0.0.2', 443], ['127.0.0.1', 10808]];

describe('the one-command run', () => {
  let run: Proc;
  let display: Display;
  let home: UserHome;
  let install: Install;
  let window: Window | null = null;

  before(async () => {
    for (const [host, port] of DEMO_PORTS) {
      await waitForPortClosed(host, port, BOUND_MS).catch(() => {
        throw new Error(`${host}:${port} is taken by something else; the demo run needs it`);
      });
    }
    const data = tempDir('cn-e2e-demo-data-');
    run = start('run.sh', 'bash', [join(paths.source, 'scripts/run.sh')], {
      env: { ...process.env, CN_RUN_BUILD: process.env.CN_E2E_BUILD ?? join(paths.source, 'build'), CN_RUN_WINDOW: '0',
        XDG_DATA_HOME: data, CN_XRAY_BIN: xrayBin() },
    });
    await run.waitForStdout(/^run: ready$/m, BOUND_MS);
    display = await startXvfb();
    home = makeUserHome(display.name);
    install = installProgram(xrayBin());
  });

  after(async () => {
    await window?.quit();
    await display?.stop();
    await run?.stop(BOUND_MS);
  });

  it('connects to a demo location and carries traffic to the demo site', async () => {
    window = await openWindow({ binary: install.launcher, env: home.env });
    const { driver } = window;
    await waitForPath(driver, '/');
    await waitForElement(driver, 'input[name="email"]');
    // The service's log is the letter box of the demo.
    const codeFromLog = async (email: string) => {
      const all = [...run.stdout().matchAll(new RegExp(`sign-in code for ${email.replace('.', '\\.')}: (\\d{6})`, 'g'))];
      if (!all.length) throw new Error('no code in the log yet');
      return all[all.length - 1][1];
    };
    await signIn(driver, { outboxCode: codeFromLog }, 'newcomer@example.com');

    await waitFor('the five demo locations with real latencies', async () => {
      const shown = await tiles(driver);
      return shown.length === 5 && shown.every((t) => /^\d+ ms$/.test(t.latency));
    }, BOUND_MS, 250);
    const first = (await tiles(driver))[0].name;
    await pressTile(driver, first);
    await waitForChip(driver, first, 'Подключено', BOUND_MS);
    assert.deepEqual(proxySetting(home), { mode: "'manual'", host: "'127.0.0.1'", port: '10808' });

    const res = await curlViaSocks('http://127.0.0.1:8780/');
    assert.ok(res.ok, `the demo site through the tunnel: ${res.err}`);
    assert.match(res.body, /Туннель работает/);
    assert.notEqual((await tile(driver, first)).chip, 'Нет трафика');
  });

  it('stops every demo server with the run', async () => {
    await window?.quit();
    window = null;
    // Only the script itself, as when its window closes: it must end the rest.
    run.child.kill('SIGTERM');
    assert.equal(await run.waitForExit(BOUND_MS), 0);
    for (const [host, port] of DEMO_PORTS.slice(0, 3)) {
      await waitFor(`${host}:${port} to close`, async () => !(await canConnect(host, port)), BOUND_MS);
    }
  });
});
