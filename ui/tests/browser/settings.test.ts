import type { Browser, Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import {
  defaultHostHandlers,
  launchBrowser,
  openPage,
  startStaticServer,
  visit,
  type HostAnswer,
  type HostHandler,
  type OpenedPage,
  type StaticServer,
} from './harness'

// The settings section of the about screen, used with the keyboard alone.
// The host's side stands in as the harness's bridge double keeping the
// settings in memory; the real file and commands are the host's own test.

let server: StaticServer
let browser: Browser
const contexts: OpenedPage[] = []

beforeAll(async () => {
  server = await startStaticServer()
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
  await server?.close()
})
afterEach(async () => {
  for (const o of contexts.splice(0)) await o.context.close()
})

/** A host keeping settings as the real one answers them; `refuse` makes set_settings fail with that text. */
function settingsHost(
  initial: Record<string, unknown>,
  refuse?: string,
  tray: HostAnswer | null = { ok: { available: false } },
): Record<string, HostHandler> {
  const kept = { ...initial }
  return {
    ...defaultHostHandlers(),
    ...(tray ? { tray_status: () => tray } : {}),
    get_settings: () => ({ ok: { ...kept } }),
    set_settings: (args): HostAnswer => {
      if (refuse) return { err: refuse }
      Object.assign(kept, (args as { changes: Record<string, unknown> }).changes)
      return { ok: { ...kept } }
    },
  }
}

async function open(host: Record<string, HostHandler>): Promise<{ page: Page; opened: OpenedPage; dialogs: string[] }> {
  const opened = await openPage(browser, server.origin, { host })
  contexts.push(opened)
  const dialogs: string[] = []
  // An alert is dismissed with the keyboard's Enter in the window; here it is accepted.
  opened.page.on('dialog', (d) => {
    dialogs.push(d.message())
    void d.accept()
  })
  await visit(opened.page, server.origin, '/about')
  return { page: opened.page, opened, dialogs }
}

const focusedSetting = (page: Page) =>
  page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset?.setting ?? null)
const switchState = (page: Page) => page.locator('[data-setting="lan_bypass"]').isChecked()

/** Presses Tab until the named switch has the focus; fails if it is never reached. */
async function tabTo(page: Page, key: string): Promise<number> {
  await page.waitForSelector(`[data-setting="${key}"]`)
  for (let presses = 1; presses <= 40; presses++) {
    await page.keyboard.press('Tab')
    if ((await focusedSetting(page)) === key) return presses
  }
  throw new Error(`Tab never reached the ${key} switch`)
}

describe('settings section, keyboard only', () => {
  it.each([
    ['saved on', { lan_bypass: true }, [false, true]],
    ['saved off', { lan_bypass: false }, [true, false]],
  ])('%s: Tab reaches the switch, Space turns it each way and the host saves it', async (_name, initial, steps) => {
    const { page, opened, dialogs } = await open(settingsHost(initial))
    await tabTo(page, 'lan_bypass')
    expect(await switchState(page)).toBe(initial.lan_bypass)
    for (const wanted of steps) {
      await page.keyboard.press('Space')
      await expect.poll(() => switchState(page)).toBe(wanted)
      // The focus stays put, so the next press works on the same switch.
      expect(await focusedSetting(page)).toBe('lan_bypass')
    }
    const sent = opened.host!.calls.filter((c) => c.cmd === 'set_settings').map((c) => c.args)
    expect(sent).toEqual(steps.map((v) => ({ changes: { lan_bypass: v } })))
    expect(dialogs).toEqual([])
  })

  it('a change the host refuses is reported and the switch stays as saved', async () => {
    const { page, opened, dialogs } = await open(settingsHost({ lan_bypass: true }, 'No space left on device (os error 28)'))
    await tabTo(page, 'lan_bypass')
    await page.keyboard.press('Space')
    await expect.poll(() => dialogs).toEqual(['Не удалось сохранить настройки:\nNo space left on device (os error 28)'])
    await expect.poll(() => page.locator('[data-setting="lan_bypass"][aria-busy="false"]').count()).toBe(1)
    expect(await switchState(page)).toBe(true)
    expect(await focusedSetting(page)).toBe('lan_bypass')
    expect(opened.host!.calls.filter((c) => c.cmd === 'set_settings')).toHaveLength(1)
  })

  it.each([
    ['a host that cannot answer', { err: 'settings unavailable' }, 'Настройки недоступны: settings unavailable'],
    ['a host without the command', null, 'Настройки недоступны: Command get_settings not found'],
  ])('%s: the section says so and offers no switch', async (_name, answer, text) => {
    const host = settingsHost({ lan_bypass: true })
    if (answer) host.get_settings = () => answer
    else delete host.get_settings
    const { page, dialogs } = await open(host)
    await page.waitForSelector('[data-settings-error]')
    expect(await page.innerText('[data-settings-error]')).toBe(text)
    expect(await page.locator('[data-setting]').count()).toBe(0)
    expect(dialogs).toEqual([])
  })
})

// Start at login and close-to-tray: the same keyboard use; the tray row is
// offered only while the host has a tray icon.
describe('start at login and the tray, keyboard only', () => {
  const all = { lan_bypass: true, kill_switch: true, auto_connect: false, start_at_login: false, close_to_tray: false }
  const state = (page: Page, key: string) => page.locator(`[data-setting="${key}"]`).isChecked()

  it.each([['start_at_login'], ['close_to_tray']])(
    '%s: Tab reaches it, Space turns it on and off, the host saves each',
    async (key) => {
      const { page, opened, dialogs } = await open(settingsHost(all, undefined, { ok: { available: true } }))
      await tabTo(page, key)
      for (const wanted of [true, false]) {
        await page.keyboard.press('Space')
        await expect.poll(() => state(page, key)).toBe(wanted)
        expect(await focusedSetting(page)).toBe(key)
      }
      const sent = opened.host!.calls.filter((c) => c.cmd === 'set_settings').map((c) => c.args)
      expect(sent).toEqual([{ changes: { [key]: true } }, { changes: { [key]: false } }])
      expect(dialogs).toEqual([])
    },
  )

  it.each([
    ['a host without a tray icon', { ok: { available: false } }],
    ['a host that cannot tell', { err: 'no tray' }],
    ['a host without the command', null],
  ])('%s: no tray row, the other rows stay', async (_name, answer) => {
    const { page, opened } = await open(settingsHost(all, undefined, answer))
    await page.waitForSelector('[data-setting="start_at_login"]')
    await expect.poll(() => opened.host!.calls.some((c) => c.cmd === 'tray_status')).toBe(true)
    expect(await page.locator('[data-setting="close_to_tray"]').count()).toBe(0)
    expect(await page.locator('[data-setting]').count()).toBe(4)
  })

  it('the tray row comes and goes with the icon while the screen is open', async () => {
    const { page, opened } = await open(settingsHost(all))
    await page.waitForSelector('[data-setting="start_at_login"]')
    expect(await page.locator('[data-setting="close_to_tray"]').count()).toBe(0)
    await opened.host!.emit(page, 'tray_status', { available: true })
    await page.waitForSelector('[data-setting="close_to_tray"]')
    // Reachable and usable by keyboard once it is there.
    await tabTo(page, 'close_to_tray')
    await page.keyboard.press('Space')
    await expect.poll(() => state(page, 'close_to_tray')).toBe(true)
    await opened.host!.emit(page, 'tray_status', { available: false })
    await expect.poll(() => page.locator('[data-setting="close_to_tray"]').count()).toBe(0)
  })
})

describe('auto-connect switch, keyboard only', () => {
  it('off by default; Tab reaches it, Space turns it on and off, and the host saves each', async () => {
    const { page, opened, dialogs } = await open(settingsHost({ lan_bypass: true, auto_connect: false }))
    await tabTo(page, 'auto_connect')
    const state = () => page.locator('[data-setting="auto_connect"]').isChecked()
    expect(await state()).toBe(false)
    for (const wanted of [true, false]) {
      await page.keyboard.press('Space')
      await expect.poll(state).toBe(wanted)
      expect(await focusedSetting(page)).toBe('auto_connect')
    }
    const sent = opened.host!.calls.filter((c) => c.cmd === 'set_settings').map((c) => c.args)
    expect(sent).toEqual([{ changes: { auto_connect: true } }, { changes: { auto_connect: false } }])
    expect(dialogs).toEqual([])
  })
})

describe('core log buttons, keyboard only', () => {
  const focusedText = (page: Page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? '')

  async function tabToButton(page: Page, text: string): Promise<void> {
    await page.waitForSelector('[data-core-log-open]')
    for (let presses = 1; presses <= 40; presses++) {
      await page.keyboard.press('Tab')
      if ((await focusedText(page)) === text) return
    }
    throw new Error(`Tab never reached "${text}"`)
  }

  it('"Скопировать журнал" puts the host\'s log text on the clipboard', async () => {
    const log = 'Xray started\ninvalid UUID: [hidden id]\n'
    const host = { ...settingsHost({ lan_bypass: true }), read_core_log: () => ({ ok: log }) }
    const { page, opened, dialogs } = await open(host)
    await opened.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin })
    await tabToButton(page, 'Скопировать журнал')
    await page.keyboard.press('Enter')
    await expect.poll(() => page.innerText('[data-core-log-note]')).toBe('Журнал скопирован')
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(log)
    expect(opened.host!.calls.filter((c) => c.cmd === 'read_core_log')).toHaveLength(1)
    expect(dialogs).toEqual([])
  })

  it.each([
    ['opened', { ok: null }, ''],
    ['not there yet', { err: 'Журнал пока пуст: ядро ещё не запускалось' },
      'Не удалось открыть журнал: Журнал пока пуст: ядро ещё не запускалось'],
  ])('"Открыть журнал": %s', async (_name, answer, note) => {
    const host = { ...settingsHost({ lan_bypass: true }), open_core_log: () => answer as HostAnswer }
    const { page, opened } = await open(host)
    await tabToButton(page, 'Открыть журнал')
    await page.keyboard.press('Enter')
    await expect.poll(() => opened.host!.calls.filter((c) => c.cmd === 'open_core_log').length).toBe(1)
    await expect.poll(() => page.innerText('[data-core-log-note]')).toBe(note)
  })
})

describe('connection mode, keyboard only', () => {
  const focusedMode = (page: Page) =>
    page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset?.tunnelMode ?? null)
  const checkedMode = (page: Page) =>
    page.evaluate(() => (document.querySelector('[data-tunnel-mode]:checked') as HTMLInputElement | null)?.value ?? null)

  async function tabToModes(page: Page): Promise<void> {
    await page.waitForSelector('[data-tunnel-mode]')
    for (let presses = 1; presses <= 40; presses++) {
      await page.keyboard.press('Tab')
      if ((await focusedMode(page)) !== null) return
    }
    throw new Error('Tab never reached the mode choice')
  }

  it('the two modes are labelled, an arrow key picks "Весь трафик", and the kill switch is one Tab away', async () => {
    const { page, opened, dialogs } = await open(settingsHost({ lan_bypass: true, tunnel_mode: 'proxy', kill_switch: true }))
    await tabToModes(page)
    const labels = await page.locator('[data-tunnel-modes] label').allInnerTexts()
    expect(labels.map((l) => l.split('\n')[0])).toEqual(['Системный прокси', 'Весь трафик'])
    expect(await checkedMode(page)).toBe('proxy')
    await page.keyboard.press('ArrowDown')
    await expect.poll(() => checkedMode(page)).toBe('device')
    expect(await focusedMode(page)).toBe('device')
    await page.keyboard.press('ArrowUp')
    await expect.poll(() => checkedMode(page)).toBe('proxy')
    await tabTo(page, 'kill_switch')
    await page.keyboard.press('Space')
    await expect.poll(() => page.locator('[data-setting="kill_switch"]').isChecked()).toBe(false)
    const sent = opened.host!.calls.filter((c) => c.cmd === 'set_settings').map((c) => c.args)
    expect(sent).toEqual([
      { changes: { tunnel_mode: 'device' } },
      { changes: { tunnel_mode: 'proxy' } },
      { changes: { kill_switch: false } },
    ])
    expect(dialogs).toEqual([])
  })

  it('a mode the host refuses to save is reported and the saved one stays chosen', async () => {
    const { page, dialogs } = await open(settingsHost({ tunnel_mode: 'proxy' }, 'Read-only file system (os error 30)'))
    await tabToModes(page)
    await page.keyboard.press('ArrowDown')
    await expect.poll(() => dialogs).toEqual(['Не удалось сохранить настройки:\nRead-only file system (os error 30)'])
    await expect.poll(() => checkedMode(page)).toBe('proxy')
  })
})
