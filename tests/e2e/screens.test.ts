// Every screen drawn in the real 350×650 window at scale 1 and 1.3, saved as
// pictures for a person to look at, with the checks a machine can make:
// the window's inner size, the frame's zoom, nothing wider than the window.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key, By, type WebDriver } from 'selenium-webdriver';
import { startWorld, type World } from './lib/world.ts';
import { installProgram, type Install } from './lib/program.ts';
import { BOUND_MS, waitFor } from './lib/proc.ts';
import { paths } from './lib/paths.ts';
import { NL, suiteNodes } from './lib/nodes.ts';
import {
  badge, clickText, goTo, NO_TRAFFIC, pressTile, signIn, storageItem, tiles, waitForChip, waitForElement, waitForPath,
} from './lib/ui.ts';

interface Layout { width: number; height: number; zoom: string; frame: string | null; overflowX: number; wide: string[] }

// Measured in the page: the window's inner size, the frame's zoom, how much
// wider than its box the page or the main area scrolls (1 px is the rounding
// of a zoomed width), and the parts of the screen that stick out of the frame.
async function layout(driver: WebDriver): Promise<Layout> {
  return driver.executeScript<Layout>(`
    const frame = document.querySelector('[data-frame]');
    const doc = document.scrollingElement || document.documentElement;
    const main = document.querySelector('main');
    const fr = frame ? frame.getBoundingClientRect() : { left: 0, right: innerWidth };
    const parts = frame ? frame.querySelectorAll('header *, main *, nav *, .blank-frame__screen *') : [];
    const wide = [...parts].map((e) => [e, e.getBoundingClientRect()])
      .filter(([, r]) => r.width > 0 && (r.right > fr.right + 0.5 || r.left < fr.left - 0.5))
      .map(([e, r]) => (e.getAttribute('class') || e.tagName) + ' ' + r.left.toFixed(1) + '..' + r.right.toFixed(1));
    return {
      width: window.innerWidth,
      height: window.innerHeight,
      zoom: frame ? getComputedStyle(frame).zoom : '',
      frame: frame && frame.getAttribute('data-frame'),
      overflowX: Math.max(doc.scrollWidth - doc.clientWidth, main ? main.scrollWidth - main.clientWidth - 1 : 0, 0),
      wide,
    };`);
}

describe('the screens at scale 1 and 1.3', { timeout: 540_000 }, () => {
  let world: World;
  let install: Install;
  const shots = paths.screenshots;
  const email = `screens-${process.pid}@e2e.corvane.test`;

  // The window under WebDriver draws slowly: wait until two pictures in a
  // row agree (or a few seconds pass, for the looping animations).
  async function settledScreenshot(driver: WebDriver): Promise<string> {
    let png = await driver.takeScreenshot();
    for (let i = 0; i < 8; i += 1) {
      await new Promise((r) => setTimeout(r, 500));
      const next = await driver.takeScreenshot();
      if (next === png) break;
      png = next;
    }
    return png;
  }

  async function shot(driver: WebDriver, name: string, scale: string, frame: 'blank' | 'default') {
    const png = await settledScreenshot(driver);
    const l = await layout(driver);
    assert.deepEqual([l.width, l.height], [350, 650], `${name}: the window's inner size`);
    assert.equal(l.frame, frame, `${name}: page frame`);
    assert.equal(Number(l.zoom), Number(scale), `${name}: the frame's zoom`);
    assert.equal(l.overflowX, 0, `${name}: the page scrolls sideways`);
    assert.deepEqual(l.wide, [], `${name}: parts stick out of the window`);
    writeFileSync(join(shots, `${name}-${scale}.png`), png, 'base64');
    // What lies below the fold of the main area, as a user scrolls to it.
    const scrolled = await driver.executeScript<boolean>(`
      const main = document.querySelector('main');
      if (!main || main.scrollHeight <= main.clientHeight + 1) return false;
      main.scrollTop = main.scrollHeight;
      return true;`);
    if (scrolled) {
      writeFileSync(join(shots, `${name}-${scale}-bottom.png`), await settledScreenshot(driver), 'base64');
      await driver.executeScript(`document.querySelector('main').scrollTop = 0;`);
    }
  }

  before(async () => {
    mkdirSync(shots, { recursive: true });
    world = await startWorld(suiteNodes());
    install = installProgram(paths.coreDouble);
  });

  after(async () => {
    await world?.stop();
  });

  it('draws every screen at scale 1', async () => {
    const { driver } = await world.open(install);
    await waitForPath(driver, '/');
    await waitForElement(driver, 'input[name="email"]');
    await shot(driver, 'signin', '1', 'blank');

    await signIn(driver, world.service, email);
    await waitFor('the latencies', async () => {
      const t = await tiles(driver);
      return t.length === 3 && t.every((x) => x.latency !== '...');
    }, BOUND_MS, 250);
    await shot(driver, 'locations', '1', 'default');

    await pressTile(driver, NL);
    await waitForChip(driver, NL, NO_TRAFFIC);
    assert.equal(await badge(driver), NO_TRAFFIC.toUpperCase());
    await shot(driver, 'locations-connected', '1', 'default');

    await goTo(driver, 'Профиль');
    await waitForElement(driver, 'input[readonly]');
    await shot(driver, 'profile', '1', 'default');

    await goTo(driver, 'О сервисе');
    await waitFor('the version from the host', async () =>
      (await (await driver.findElement(By.css('[data-version]'))).getText()).includes('0.1.0'), BOUND_MS, 200);
    await shot(driver, 'about', '1', 'default');
  });

  // WebKitWebDriver misplaces its clicks in a zoomed page (the element is
  // "not interactable"), so at 1.3 the buttons are pressed by script.
  it('the about slider sets 1.3, and every screen is drawn at it, after a restart too', async () => {
    const { driver } = world.window!;
    const slider = await waitForElement(driver, 'input[type="range"]');
    assert.equal(await (await driver.findElement(By.css('[data-zoom-percent]'))).getText(), '100%');
    for (let i = 0; i < 6; i += 1) await slider.sendKeys(Key.ARROW_RIGHT);
    await waitFor('130%', async () => (await (await driver.findElement(By.css('[data-zoom-percent]'))).getText()) === '130%', BOUND_MS);
    assert.equal(await storageItem(driver, 'app_zoom'), '1.3');
    await shot(driver, 'about', '1.3', 'default');

    await goTo(driver, 'Профиль', true);
    await waitForElement(driver, 'input[readonly]');
    await shot(driver, 'profile', '1.3', 'default');

    await goTo(driver, 'Локации', true);
    await waitForChip(driver, NL, NO_TRAFFIC);
    await shot(driver, 'locations-connected', '1.3', 'default');
    await clickText(driver, 'button.disconnect', 'Отключить CorvaneNet', { scriptClick: true });
    await waitForChip(driver, NL, 'Доступно');
    await waitFor('the disconnect bar to go', async () => (await driver.findElements(By.css('.bar'))).length === 0, BOUND_MS, 200);
    await waitFor('the latencies', async () => (await tiles(driver)).every((x) => x.latency !== '...'), BOUND_MS, 250);
    await shot(driver, 'locations', '1.3', 'default');

    await goTo(driver, 'Профиль', true);
    await clickText(driver, 'button', 'Выйти', { scriptClick: true });
    await waitForPath(driver, '/');
    await waitForElement(driver, 'input[name="email"]');
    await shot(driver, 'signin', '1.3', 'blank');

    // A fresh start reads the scale back before anything else is drawn.
    const again = await world.open(install);
    await waitForPath(again.driver, '/');
    await waitForElement(again.driver, 'input[name="email"]');
    assert.equal(Number((await layout(again.driver)).zoom), 1.3);
  });
});
