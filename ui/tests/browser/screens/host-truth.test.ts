// The locations screen shows what the host and the service really say:
// a reload finds the running tunnel, a lost core and a tunnel without
// traffic show, a failed or abandoned switch leaves the true state, and
// only share links reach the host.
import { describe, expect, it } from 'vitest'
import { freshEmail, NODES, PINGS } from './nodes'
import { saveScreenshot } from './screenshots'
import { countOf, disconnectBar, statusBadge, textOf, tiles } from './page-reads'
import { eventually, openWindow, signInThroughApi, sharedWorld, type HostScript, type Window } from './world'

const tunnelCalls = async (w: Window) =>
  (await w.hostCalls()).filter((c) => c.cmd === 'start_vpn' || c.cmd === 'stop_vpn')

/** What the badge shows and how it looks. */
const badge = (w: Window) =>
  w.page.evaluate(() => {
    const el = document.querySelector<HTMLElement>('[data-status-badge]')
    return el ? { text: el.textContent?.trim(), look: el.dataset.look } : null
  })

describe('the screens tell the truth about the tunnel', { timeout: 120_000 }, () => {
  const world = sharedWorld(NODES)

  async function signedIn(host: HostScript = { ping: PINGS }) {
    const token = await signInThroughApi(world().service, freshEmail('truth'))
    const w = await openWindow(world(), '/locations', { token, host })
    await eventually(async () => Object.keys(await tiles(w.page))).toEqual(['1', '2', '3', '4'])
    return { w, page: w.page, token }
  }

  const chip = async (w: Window, id: string) => (await tiles(w.page))[id]?.chip

  it.each([
    ['the list answers at once', false],
    ['the list comes after the host has answered', true],
  ])('a reload while connected shows the running tunnel with its tile: %s', async (_n, holdList) => {
    const { w, page } = await signedIn()
    await page.click('.tile[data-id="3"]')
    await eventually(() => chip(w, '3')).toBe('Подключено')
    expect(w.held).toMatchObject({ running: true, nodeId: 3 })

    let release = () => {}
    if (holdList) {
      const held = new Promise<void>((r) => (release = r))
      await page.route('**/api/nodes/', async (route) => {
        await held
        await route.continue()
      })
    }
    await page.reload()
    if (holdList) {
      await eventually(() => badge(w)).toEqual({ text: 'ONLINE', look: 'online' })
      expect(await disconnectBar(page)).toBe('ready')
      release()
    }
    await eventually(() => chip(w, '3')).toBe('Подключено')
    const all = await tiles(page)
    expect(Object.entries(all).filter(([, t]) => t.marked).map(([id]) => id)).toEqual(['3'])
    expect(await badge(w)).toEqual({ text: 'Финляндия', look: 'online' })
    expect(await disconnectBar(page)).toBe('ready')
    // The bar works: the tunnel the page did not start is stopped.
    await page.click('.disconnect')
    await eventually(() => disconnectBar(page)).toBe('none')
    expect(w.held.running).toBe(false)
    expect(w.dialogs).toEqual([])
    await w.close()
  })

  it('a core that dies: the alert with the host reason, then disconnected', async () => {
    const { w, page } = await signedIn()
    await page.click('.tile[data-id="1"]')
    await eventually(() => chip(w, '1')).toBe('Подключено')
    await w.loseCore('ядро Xray завершилось с кодом 23')
    await eventually(() => w.dialogs).toEqual(['Соединение потеряно:\nядро Xray завершилось с кодом 23'])
    await eventually(() => disconnectBar(page)).toBe('none')
    expect(await chip(w, '1')).toBe('Доступно')
    expect(await badge(w)).toEqual({ text: 'OFFLINE', look: 'offline' })
    expect(await page.$eval('[data-background-video]', (v) => (v as HTMLVideoElement).paused)).toBe(true)
    await w.close()
  })

  it('no traffic through the tunnel: an amber warning on the badge and the tile, a line under the grid, nothing else', async () => {
    const { w, page } = await signedIn({ ping: PINGS, tunnelCheck: { error: 'Timeout' } })
    await page.click('.tile[data-id="2"]')
    await eventually(() => chip(w, '2')).toBe('Нет трафика')
    expect((await tiles(page))['2'].chipColour).toBe('amber')
    expect(await badge(w)).toEqual({ text: 'Нет трафика', look: 'warning' })
    expect(await textOf(page, '[data-no-traffic]')).toBe('Нет трафика: туннель запущен, но соединение через него не проходит')
    const service = new URL(world().service.apiBase)
    const checks = (await w.hostCalls()).filter((c) => c.cmd === 'tunnel_check')
    expect(checks[0].args).toEqual({ host: service.hostname, port: Number(service.port) })
    await saveScreenshot(page, 'locations-no-traffic-1')
    // No alert and no reconnect.
    expect(w.dialogs).toEqual([])
    expect((await tunnelCalls(w)).map((c) => c.cmd)).toEqual(['start_vpn'])
    expect(await disconnectBar(page)).toBe('ready')
    await w.close()
  })

  it('a switch whose configuration request fails keeps the running tunnel selected and connected', async () => {
    const { w, page } = await signedIn()
    await page.click('.tile[data-id="1"]')
    await eventually(() => chip(w, '1')).toBe('Подключено')
    await page.route('**/users/me/config/3', (r) =>
      r.fulfill({ status: 503, contentType: 'application/json', body: '{"detail":"Сервис перегружен"}' }),
    )
    await page.click('.tile[data-id="3"]')
    await eventually(() => w.dialogs).toEqual(['Не удалось подключиться: Сервис перегружен'])
    await eventually(() => chip(w, '1')).toBe('Подключено')
    expect((await tiles(page))['3'].chip).toBe('Доступно')
    expect(await badge(w)).toEqual({ text: 'Германия', look: 'online' })
    expect((await tunnelCalls(w)).map((c) => c.cmd)).toEqual(['start_vpn'])
    // Pressing the tunnel's own tile does not restart it.
    await page.click('.tile[data-id="1"]')
    await page.waitForTimeout(300)
    expect((await tunnelCalls(w)).map((c) => c.cmd)).toEqual(['start_vpn'])
    await w.close()
  })

  it('the disconnect bar works while a switch waits for the service, and abandons the switch', async () => {
    const { w, page } = await signedIn()
    await page.click('.tile[data-id="1"]')
    await eventually(() => chip(w, '1')).toBe('Подключено')
    let release!: () => void
    const hung = new Promise<void>((r) => (release = r))
    await page.route('**/users/me/config/2', async (route) => {
      await hung
      await route.continue().catch(() => undefined)
    })
    await page.click('.tile[data-id="2"]')
    await eventually(() => chip(w, '2')).toBe('Соединение')
    expect(await disconnectBar(page)).toBe('ready')
    await page.click('.disconnect')
    await eventually(() => disconnectBar(page)).toBe('none')
    expect(w.held.running).toBe(false)
    release()
    await page.waitForTimeout(800)
    expect((await tunnelCalls(w)).map((c) => c.cmd)).toEqual(['start_vpn', 'stop_vpn'])
    expect(await badge(w)).toEqual({ text: 'OFFLINE', look: 'offline' })
    expect(w.dialogs).toEqual([])
    await w.close()
  })

  it.each([
    ['a detail instead of a link', { detail: 'Узел на обслуживании' }, 'Узел на обслуживании'],
    ['a message instead of a link', { message: 'Подписка закончилась' }, 'Подписка закончилась'],
    ['empty link fields', { vless_link: '', config: '' }, 'Сервер не вернул ссылку для подключения'],
    ['a first member that is no share link', { data: { vless_link: 'vless://x' } }, 'Сервер не вернул ссылку для подключения'],
    ['a bare text that is no share link', 'Сервер выключен', 'Сервер не вернул ссылку для подключения'],
  ])('a configuration answer with %s never reaches the host', async (_n, body, said) => {
    const { w, page } = await signedIn()
    await page.route('**/users/me/config/2', (r) =>
      r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) }),
    )
    await page.click('.tile[data-id="2"]')
    await eventually(() => w.dialogs).toEqual([`Не удалось подключиться: ${said}`])
    await eventually(() => disconnectBar(page)).toBe('none')
    expect(await tunnelCalls(w)).toEqual([])
    expect(await badge(w)).toEqual({ text: 'OFFLINE', look: 'offline' })
    await w.close()
  })

  it('a node whose picture address is not a text keeps its tile, without a picture', async () => {
    const token = await signInThroughApi(world().service, freshEmail('pic'))
    const w = await openWindow(world(), '/profile', { token, host: { ping: PINGS } })
    await w.page.route('**/api/nodes/', async (route) => {
      const nodes = (await (await route.fetch()).json()) as { img_url: unknown }[]
      nodes[0].img_url = 5
      nodes[1].img_url = { src: '/img/waves.png' }
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(nodes) })
    })
    await w.page.click('.nav-bar__item:has-text("Локации")')
    await eventually(async () => Object.keys(await tiles(w.page))).toEqual(['1', '2', '3', '4'])
    expect(await countOf(w.page, '.tile[data-id="1"] .picture, .tile[data-id="2"] .picture')).toBe(0)
    await w.close()
  })

  it.each([
    ['no response', 'abort'],
    ['a 503', 503],
  ])('the service unreachable (%s): an inline error with "Повторить", and the quick buttons say why', async (_n, failure) => {
    const token = await signInThroughApi(world().service, freshEmail('down'))
    const w = await openWindow(world(), '/profile', { token, host: { ping: PINGS } })
    const { page } = w
    await page.route('**/api/nodes/', (r) =>
      failure === 'abort' ? r.abort('connectionrefused') : r.fulfill({ status: 503, body: 'Service Unavailable' }),
    )
    await page.click('.nav-bar__item:has-text("Локации")')
    await eventually(() => textOf(page, '[data-load-error] span')).toBe('Сервис недоступен: список локаций не загружен')
    expect(await countOf(page, '.grid .tile')).toBe(0)
    await page.click('[data-quick="optimal"]')
    await eventually(() => textOf(page, '[data-quick-hint]')).toBe(
      'Нечем подключиться: сервис недоступен, список локаций не загружен',
    )
    await saveScreenshot(page, 'locations-service-down-1')
    await page.unroute('**/api/nodes/')
    await page.click('[data-load-error] button:has-text("Повторить")')
    await eventually(async () => Object.keys(await tiles(page))).toEqual(['1', '2', '3', '4'])
    expect(await countOf(page, '[data-load-error]')).toBe(0)
    expect(await tunnelCalls(w)).toEqual([])
    expect(w.dialogs).toEqual([])
    await w.close()
  })

  it.each([1, 1.3])('screenshot of the no-traffic warning at scale %s', async (zoom) => {
    const token = await signInThroughApi(world().service, freshEmail('shot'))
    const w = await openWindow(world(), '/locations', { token, zoom, host: { ping: PINGS, tunnelCheck: { error: 'Timeout' } } })
    await eventually(async () => Object.keys(await tiles(w.page)).length).toBe(4)
    await w.page.click('.tile[data-id="2"]')
    await eventually(() => chip(w, '2')).toBe('Нет трафика')
    await w.page.locator('[data-no-traffic]').evaluate((el) => el.scrollIntoView({ block: 'center' }))
    await saveScreenshot(w.page, `locations-no-traffic-zoom-${zoom}`)
    // The line sits above the disconnect bar, not under it.
    const line = await w.page.locator('[data-no-traffic]').boundingBox()
    const bar = await w.page.locator('.disconnect').boundingBox()
    expect(line!.y + line!.height).toBeLessThanOrEqual(bar!.y)
    await w.close()
  })
})
