// Reading and working the window through WebDriver, by what a user sees.
import { By, type WebDriver, type WebElement } from 'selenium-webdriver';
import { BOUND_MS, waitFor } from './proc.ts';
import type { Service } from './service.ts';

export async function pathOf(driver: WebDriver): Promise<string> {
  return new URL(await driver.getCurrentUrl()).pathname;
}

export async function waitForPath(driver: WebDriver, path: string, timeoutMs = BOUND_MS): Promise<void> {
  await waitFor(`the page at ${path}`, async () => (await pathOf(driver)) === path, timeoutMs);
}

export async function waitForElement(driver: WebDriver, css: string, timeoutMs = BOUND_MS): Promise<WebElement> {
  return waitFor(`an element ${css}`, async () => {
    const found = await driver.findElements(By.css(css));
    for (const el of found) if (await el.isDisplayed()) return el;
    return undefined;
  }, timeoutMs);
}

// The text as written in the page, before CSS changes its case.
export async function sourceText(el: WebElement): Promise<string> {
  return ((await el.getAttribute('textContent')) ?? '').trim();
}

export async function storageItem(driver: WebDriver, key: string): Promise<string | null> {
  return driver.executeScript<string | null>('return window.localStorage.getItem(arguments[0]);', key);
}

// The text of an open alert box, after answering it.
export async function answerAlert(driver: WebDriver, accept: boolean, timeoutMs = BOUND_MS): Promise<string> {
  const alert = await waitFor('an alert box', async () => {
    try { return await driver.switchTo().alert(); } catch { return undefined; }
  }, timeoutMs, 200);
  const text = await alert.getText();
  if (accept) await alert.accept(); else await alert.dismiss();
  return text;
}

// Types into a field, finding it again if the page redrew it meanwhile.
async function typeInto(driver: WebDriver, css: string, text: string): Promise<void> {
  await waitFor(`typing into ${css}`, async () => {
    const field = await waitForElement(driver, css);
    await field.clear();
    await field.sendKeys(text);
    return (await field.getAttribute('value')) === text;
  }, BOUND_MS, 300);
}

export async function signIn(driver: WebDriver, service: Pick<Service, 'outboxCode'>, email: string): Promise<string> {
  const before = await service.outboxCode(email).catch(() => null);
  await typeInto(driver, 'input[name="email"]', email);
  await clickText(driver, 'form button[type="submit"]', 'Получить код');
  const code = await waitFor('a new code in the outbox', async () => {
    const c = await service.outboxCode(email).catch(() => null);
    return c !== null && c !== before ? c : undefined;
  }, BOUND_MS, 200);
  await typeInto(driver, 'input[name="code"]', code);
  await clickText(driver, 'form button[type="submit"]', 'Войти');
  await waitForPath(driver, '/locations');
  const token = await storageItem(driver, 'vpn_token');
  if (!token) throw new Error('signed in, but no vpn_token in local storage');
  return token;
}

export interface TileLook {
  name: string;
  latency: string; // as shown: "12 ms", "ERR", "..."
  dot: string | null;
  chip: string; // label as written ("Подключено")
  marked: boolean;
}

async function tileElement(driver: WebDriver, name: string): Promise<WebElement> {
  for (const t of await driver.findElements(By.css('button.tile'))) {
    if ((await sourceText(await t.findElement(By.css('.name')))) === name) return t;
  }
  throw new Error(`no tile named ${name}`);
}

export async function tiles(driver: WebDriver): Promise<TileLook[]> {
  const out: TileLook[] = [];
  for (const t of await driver.findElements(By.css('button.tile'))) {
    const latency = await t.findElement(By.css('.latency'));
    out.push({
      name: await sourceText(await t.findElement(By.css('.name'))),
      latency: await sourceText(await latency.findElement(By.css('.label'))),
      dot: await latency.getAttribute('data-dot'),
      chip: await sourceText(await t.findElement(By.css('.chip .label'))),
      marked: ((await t.getAttribute('class')) ?? '').split(/\s+/).includes('marked'),
    });
  }
  return out;
}

export async function tile(driver: WebDriver, name: string): Promise<TileLook> {
  const found = (await tiles(driver)).find((t) => t.name === name);
  if (!found) throw new Error(`no tile named ${name}`);
  return found;
}

export async function pressTile(driver: WebDriver, name: string): Promise<void> {
  await (await tileElement(driver, name)).click();
}

// An alert box nobody expected: its text, so a wait can say why it stalled.
async function openAlert(driver: WebDriver): Promise<string | null> {
  try { return await (await driver.switchTo().alert()).getText(); } catch { return null; }
}

// The test-double core carries nothing: once the host's traffic check has
// answered, a tunnel through it reads this instead of "Подключено".
export const NO_TRAFFIC = 'Нет трафика';

export async function waitForChip(driver: WebDriver, name: string, chip: string, timeoutMs = BOUND_MS): Promise<void> {
  await waitFor(`tile ${name} to read "${chip}"`, async () => {
    const alert = await openAlert(driver);
    if (alert !== null) throw new Error(`an alert box is open: ${JSON.stringify(alert)}`);
    return (await tile(driver, name)).chip === chip;
  }, timeoutMs, 200);
}

// The header's status badge as a user reads it: its text with the CSS
// capitals applied.
export async function badge(driver: WebDriver): Promise<string> {
  const [text, transform] = await driver.executeScript<[string, string]>(`
    const b = document.querySelector('[data-status-badge]');
    return b ? [b.textContent.trim(), getComputedStyle(b).textTransform] : ['', ''];`);
  return transform === 'uppercase' ? text.toLocaleUpperCase('ru-RU') : text;
}

// scriptClick: WebKitWebDriver places its pointer without the page's CSS
// zoom, so at a scale other than 1 its clicks land beside the element; the
// element's own click() is the only way to press it then.
export async function clickText(driver: WebDriver, css: string, text: string,
  opts: { timeoutMs?: number; scriptClick?: boolean } = {}): Promise<void> {
  await waitFor(`an enabled ${css} reading "${text}"`, async () => {
    for (const e of await driver.findElements(By.css(css))) {
      if ((await sourceText(e)) === text && (await e.isEnabled())) {
        // Below the fold of the scrolling main area a user scrolls first.
        await driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', e);
        if (opts.scriptClick) await driver.executeScript('arguments[0].click();', e);
        else await e.click();
        return true;
      }
    }
    return undefined;
  }, opts.timeoutMs ?? BOUND_MS, 200);
}

export async function goTo(driver: WebDriver, label: 'Локации' | 'Профиль' | 'О сервисе', scriptClick = false): Promise<void> {
  await clickText(driver, '.nav-bar__item', label, { scriptClick });
}
