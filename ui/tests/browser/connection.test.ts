import type { Browser, Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { startApiDouble, type ApiDouble } from './api-double'
import {
  defaultHostHandlers,
  launchBrowser,
  openPage,
  startStaticServer,
  visit,
  type HostHandler,
  type OpenedPage,
  type StaticServer,
} from './harness'

// The frame's reaction to the connection state, driven the way a user does:
// through the locations screen, with the host bridge test double answering.
const NODES = [
  { id: 1, ip_address: '127.0.0.1', server_name: 'de-1', img_url: null, name: '🇩🇪 Германия' },
  { id: 2, ip_address: '127.0.0.1', server_name: 'us-1', img_url: null, name: '🇺🇸 Соединённые Штаты Америки' },
  { id: 3, ip_address: '127.0.0.1', server_name: 'nl-1', img_url: null, name: '🇳🇱 Нидерланды' },
]
const LINKS = { 1: 'vless://a@de.example:443?security=reality', 2: 'vless://a@us.example:443?security=reality' }

let api: ApiDouble
let server: StaticServer
let browser: Browser
let opened: OpenedPage | null = null

beforeAll(async () => {
  api = await startApiDouble(NODES, LINKS)
  server = await startStaticServer(undefined, { apiBase: api.apiBase })
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
  await server?.close()
  await api?.close()
})
afterEach(async () => {
  await opened?.context.close()
  opened = null
})

/** Host commands that keep one tunnel, as the host does, across page loads. */
function tunnelHost(held = { running: false, nodeId: null as unknown }): Record<string, HostHandler> {
  return {
    ...defaultHostHandlers(),
    start_vpn: (args) => {
      Object.assign(held, { running: true, nodeId: args.nodeId ?? null })
      return { ok: 'VPN Started' }
    },
    stop_vpn: () => {
      Object.assign(held, { running: false, nodeId: null })
      return { ok: 'VPN Stopped' }
    },
    vpn_status: () => ({ ok: { running: held.running, since: held.running ? 1 : null, nodeId: held.nodeId } }),
  }
}

async function openLocations(host = tunnelHost()): Promise<Page> {
  opened = await openPage(browser, server.origin, { storage: { vpn_token: 'token' }, host })
  await visit(opened.page, server.origin, '/locations')
  await opened.page.waitForSelector('.tile[data-id="1"]')
  return opened.page
}

const badge = (page: Page) => page.locator('[data-status-badge]')
const video = (page: Page) => page.locator('[data-background-video]')
const videoPaused = (page: Page) => video(page).evaluate((v: HTMLVideoElement) => v.paused)

describe('default frame and the connection state', () => {
  it('connected: the badge shows the server name in capitals, the video plays and the glow shows', async () => {
    const page = await openLocations()
    expect(await badge(page).innerText()).toBe('OFFLINE')
    expect(await page.locator('.glow').count()).toBe(0)
    await page.click('.tile[data-id="1"]')
    await expect.poll(() => badge(page).innerText()).toBe('ГЕРМАНИЯ')
    expect(opened!.host!.calls.filter((c) => c.cmd === 'start_vpn')).toEqual([
      { cmd: 'start_vpn', args: { vlessLink: LINKS[1], nodeId: 1 } },
    ])
    await expect.poll(() => videoPaused(page)).toBe(false)
    expect(await page.locator('.glow').count()).toBe(1)
    expect(await badge(page).evaluate((el) => getComputedStyle(el).color)).not.toBe('rgb(136, 136, 136)')

    // Other routes of the same frame keep the video playing.
    await page.click('nav a:has-text("О сервисе")')
    await page.waitForURL('**/about')
    expect(await videoPaused(page)).toBe(false)
    expect(await badge(page).innerText()).toBe('ГЕРМАНИЯ')
  })

  it('a long name is cut with an ellipsis at 120 px', async () => {
    const page = await openLocations()
    await page.click('.tile[data-id="2"]')
    await expect.poll(() => badge(page).innerText()).toBe('СОЕДИНЁННЫЕ ШТАТЫ АМЕРИКИ')
    const text = page.locator('.status-badge__text')
    const [width, scrollWidth, overflow] = await text.evaluate((el) => [
      el.getBoundingClientRect().width,
      el.scrollWidth,
      getComputedStyle(el).textOverflow,
    ])
    expect(width).toBeLessThanOrEqual(120)
    expect(scrollWidth).toBeGreaterThan(width as number)
    expect(overflow).toBe('ellipsis')
  })

  it('a tunnel for a node the list does not hold reads ONLINE; disconnected pauses the video', async () => {
    // The host runs a tunnel that this page did not start, for a node it does not list.
    const page = await openLocations(tunnelHost({ running: true, nodeId: 99 }))
    await expect.poll(() => badge(page).innerText()).toBe('ONLINE')
    await expect.poll(() => videoPaused(page)).toBe(false)
    expect(await page.locator('.tile.marked').count()).toBe(0)

    await page.click('button.disconnect')
    await expect.poll(() => badge(page).innerText()).toBe('OFFLINE')
    expect(await videoPaused(page)).toBe(true)
    expect(await page.locator('.glow').count()).toBe(0)
  })

  it('a page load asks the host: the running tunnel shows again, with its node', async () => {
    const page = await openLocations()
    await page.click('.tile[data-id="1"]')
    await expect.poll(() => badge(page).innerText()).toBe('ГЕРМАНИЯ')
    await page.reload()
    await page.waitForSelector('[data-frame]')
    await expect.poll(() => badge(page).innerText()).toBe('ГЕРМАНИЯ')
    await expect.poll(() => videoPaused(page)).toBe(false)
    expect(opened!.host!.calls.filter((c) => c.cmd === 'stop_vpn')).toEqual([])
    expect(opened!.host!.calls.filter((c) => c.cmd === 'vpn_status').length).toBeGreaterThanOrEqual(2)
  })
})

describe('refused token', () => {
  it('a 401 drops the token and loads "/" afresh, while the tunnel is left running', async () => {
    const page = await openLocations()
    page.on('dialog', (d) => void d.accept())
    await page.click('.tile[data-id="1"]')
    await expect.poll(() => badge(page).innerText()).toBe('ГЕРМАНИЯ')
    await page.evaluate(() => ((window as Window & { pageMark?: number }).pageMark = 1))
    api.refuseAll = true
    try {
      await page.click('nav a:has-text("Профиль")')
      await page.waitForSelector('[data-frame="blank"]')
      expect(new URL(page.url()).pathname).toBe('/')
      expect(await page.evaluate(() => localStorage.getItem('vpn_token'))).toBeNull()
      // A full load: in-page state is gone.
      expect(await page.evaluate(() => (window as Window & { pageMark?: number }).pageMark)).toBeUndefined()
      expect(opened!.host!.calls.filter((c) => c.cmd === 'stop_vpn')).toEqual([])
    } finally {
      api.refuseAll = false
    }
  })
})
