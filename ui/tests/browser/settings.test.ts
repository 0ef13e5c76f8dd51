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
function settingsHost(initial: Record<string, unknown>, refuse?: string): Record<string, HostHandler> {
  const kept = { ...initial }
  return {
    ...defaultHostHandlers(),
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
