import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { freshEmail, NODES, PINGS } from './nodes'
import { saveScreenshot } from './screenshots'
import { countOf, disconnectBar, shownNames, statusBadge, textOf, tiles } from './page-reads'
import { eventually, openWindow, signInThroughApi, sharedWorld, type HostScript, type Window } from './world'

type HostCall = Awaited<ReturnType<Window['hostCalls']>>[number]

const NAMES = ['Германия', 'Нидерланды Амстердам', 'Финляндия', 'США']
const after = (calls: HostCall[], from: number, cmd?: string) =>
  calls.slice(from).filter((c) => cmd === undefined || c.cmd === cmd)

describe('locations screen against the account service', { timeout: 120_000 }, () => {
  const world = sharedWorld(NODES)

  async function signedIn(host: HostScript = { ping: PINGS }, path = '/locations') {
    const email = freshEmail('loc')
    const token = await signInThroughApi(world().service, email)
    const w = await openWindow(world(), path, { token, host })
    return { w, token, page: w.page }
  }

  async function shareLink(token: string, id: number): Promise<string> {
    const res = await fetch(`${world().service.apiBase}/users/me/config/${id}`, {
      headers: { Authorization: `Bearer ${token}` },
    })
    return ((await res.json()) as { vless_link: string }).vless_link
  }

  async function connected(w: Window, id: string) {
    await eventually(async () => (await tiles(w.page))[id]?.chip).toBe('Подключено')
  }

  it('first visit: spinner, tiles in the service order, badges from "..." to the colour table', async () => {
    // The second probe answers only when the test lets it.
    let answerSlowProbe = () => {}
    const slowProbe = new Promise<void>((r) => (answerSlowProbe = r))
    const ping = {
      ...PINGS,
      '127.0.1.1': { ms: 79, delayMs: 100 },
      '127.0.1.2': { ms: 80, until: slowProbe },
    }
    const email = freshEmail('first')
    const token = await signInThroughApi(world().service, email)
    // Hold the node list back so the loading state can be seen; the start page
    // goes on to the list at once, so the hold is in place before it loads.
    let release!: () => void
    const held = new Promise<void>((r) => (release = r))
    const holdList = (page: Page) =>
      page.route('**/api/nodes/', async (route) => {
        await held
        await route.continue()
      })
    const w = await openWindow(world(), '/', { token, host: { ping }, beforeLoad: holdList })
    const { page } = w
    await page.waitForURL('**/locations')
    await eventually(() => textOf(page, '.syncing')).toContain('Синхронизация...')
    expect(await page.locator('.syncing .spinner-ring').count()).toBe(1)
    release()

    await eventually(() => shownNames(page)).toEqual(NAMES)
    const first = await tiles(page)
    expect(Object.keys(first)).toEqual(['1', '2', '3', '4'])
    expect(Object.values(first).map((t) => t.flag)).toEqual(['🇩🇪', '🇳🇱', '🇫🇮', '🇺🇸'])
    // The first node is selected, which marks nothing while disconnected.
    expect(Object.values(first).some((t) => t.marked)).toBe(false)
    expect(await statusBadge(page)).toBe('OFFLINE')

    // Each answer lands as it arrives: the slow probe is still out.
    await eventually(async () => (await tiles(page))['1'].latency).toBe('79 ms')
    expect((await tiles(page))['2'].latency).toBe('...')
    expect((await tiles(page))['2'].latencyDot).toBe('red')
    expect((await tiles(page))['2'].latencyRing).toBe(false)

    answerSlowProbe()
    await eventually(async () => (await tiles(page))['2'].latency).toBe('80 ms')
    const measured = await tiles(page)
    expect(
      Object.fromEntries(Object.entries(measured).map(([id, t]) => [id, [t.latency, t.latencyDot, t.latencyRing]])),
    ).toEqual({
      '1': ['79 ms', 'green', true],
      '2': ['80 ms', 'yellow', true],
      '3': ['150 ms', 'red', true],
      '4': ['ERR', 'red', false],
    })
    expect(Object.values(measured).map((t) => t.chip)).toEqual(['Доступно', 'Доступно', 'Доступно', 'Доступно'])
    await w.close()
  })

  it('pictures: none for a null or empty address, and a hostile address stays one property', async () => {
    const { w, page } = await signedIn()
    await eventually(() => shownNames(page)).toEqual(NAMES)
    const pictures = await page.evaluate(() =>
      Array.from(document.querySelectorAll<HTMLElement>('.grid .tile'), (t) => {
        const pic = t.querySelector<HTMLElement>('.picture')
        if (!pic) return null
        return { props: pic.style.length, image: pic.style.backgroundImage, colour: getComputedStyle(pic).backgroundColor }
      }),
    )
    expect(pictures[0]).toBeNull()
    expect(pictures[1]).toBeNull()
    expect(pictures[2]).toEqual({ props: 1, image: 'url("/img/waves.png")', colour: 'rgba(0, 0, 0, 0)' })
    // The whole address is the picture's URL; nothing of it became a property.
    expect(pictures[3]!.props).toBe(1)
    expect(pictures[3]!.colour).toBe('rgba(0, 0, 0, 0)')
    expect(pictures[3]!.image).toContain('background-color: rgb(255, 0, 0)')
    await w.close()
  })

  it('sweeps the whole cache at once and every 5000 ms, whatever the search shows', async () => {
    const { w, page } = await signedIn()
    await page.fill('input[placeholder="Найти локацию..."]', 'фин')
    await eventually(() => shownNames(page)).toEqual(['Финляндия'])
    await eventually(async () => after(await w.hostCalls(), 0, 'ping_server').length).toBe(4)
    const t0 = Date.now()
    await w.setHostScript({ ping: { ...PINGS, '127.0.1.3': { ms: 33 } } })
    await eventually(async () => after(await w.hostCalls(), 0, 'ping_server').length).toBe(8)
    expect(Date.now() - t0).toBeGreaterThan(3000)
    const pinged = after(await w.hostCalls(), 0, 'ping_server').map((c) => c.args)
    expect(new Set(pinged.map((a) => a.ip)).size).toBe(4)
    expect(pinged.every((a) => a.port === 443)).toBe(true)
    await eventually(async () => (await tiles(page))['3'].latency).toBe('33 ms')
    await w.close()
  })

  it('search: lower-cased substring of the name', async () => {
    const { w, page } = await signedIn()
    await eventually(() => shownNames(page)).toEqual(NAMES)
    const cases: [string, string[]][] = [
      ['гер', ['Германия']],
      ['АМСТ', ['Нидерланды Амстердам']],
      [' амс', ['Нидерланды Амстердам']],
      ['ы амс', ['Нидерланды Амстердам']],
      ['я гер', []],
      ['🇩🇪', []],
      ['nl-ams', []],
      ['127.0', []],
      ['', NAMES],
    ]
    for (const [text, names] of cases) {
      await page.fill('input[placeholder="Найти локацию..."]', text)
      await eventually(() => shownNames(page), { message: `search ${JSON.stringify(text)}` }).toEqual(names)
    }
    await w.close()
  })

  it('connects, shows each state, and disconnects', async () => {
    const { w, page, token } = await signedIn({ ping: PINGS, startVpn: { delayMs: 800 }, stopVpn: { delayMs: 800 } })
    await eventually(() => shownNames(page)).toEqual(NAMES)
    const before = (await w.hostCalls()).length
    await page.click('.tile[data-id="2"]')

    await eventually(async () => (await tiles(page))['2'].chip).toBe('Соединение')
    let t = (await tiles(page))['2']
    expect([t.chipColour, t.marked, t.scanning]).toEqual(['yellow', true, true])
    // A connect on its way can be abandoned: the bar is usable meanwhile.
    expect(await disconnectBar(page)).toBe('ready')

    await connected(w, '2')
    t = (await tiles(page))['2']
    expect([t.chipColour, t.marked, t.scanning]).toEqual(['purple', true, false])
    expect(await disconnectBar(page)).toBe('ready')
    expect(await page.locator('.disconnect').textContent()).toContain('Отключить CorvaneNet')
    expect(await statusBadge(page)).toBe('Нидерланды Амстердам')
    const calls = after(await w.hostCalls(), before).filter((c) => c.cmd !== 'ping_server' || c.args.ip === '127.0.1.2')
    expect(calls[0]).toEqual({ cmd: 'ping_server', args: { ip: '127.0.1.2', port: 443 } })
    const starts = calls.filter((c) => c.cmd === 'start_vpn')
    expect(starts).toEqual([{ cmd: 'start_vpn', args: { vlessLink: await shareLink(token, 2), nodeId: 2 } }])
    expect(starts[0].args.vlessLink).toMatch(/^vless:\/\//)

    await page.click('.disconnect')
    await eventually(() => disconnectBar(page)).toBe('busy')
    expect(await page.locator('.disconnect .spinner-ring').count()).toBe(1)
    t = (await tiles(page))['2']
    expect([t.chip, t.chipColour]).toEqual(['Соединение', 'purple'])
    await eventually(() => disconnectBar(page)).toBe('none')
    t = (await tiles(page))['2']
    expect([t.chip, t.marked]).toEqual(['Доступно', false])
    expect(await statusBadge(page)).toBe('OFFLINE')
    expect(after(await w.hostCalls(), before, 'stop_vpn')).toHaveLength(1)
    expect(w.dialogs).toEqual([])
    await w.close()
  })

  it('switches servers: the new tile connects while the old tunnel runs, then stop and start', async () => {
    const { w, page, token } = await signedIn()
    await eventually(() => shownNames(page)).toEqual(NAMES)
    await page.click('.tile[data-id="1"]')
    await connected(w, '1')

    await w.setHostScript({ ping: { ...PINGS, '127.0.1.3': { ms: 150, delayMs: 1500 } }, startVpn: { delayMs: 800 } })
    const before = (await w.hostCalls()).length
    const configRequests: string[] = []
    page.on('request', (r) => r.url().includes('/users/me/config/') && configRequests.push(r.url()))
    await page.click('.tile[data-id="3"]')
    await eventually(async () => (await tiles(page))['3'].chip).toBe('Соединение')
    // Still connected to the old server while the new one is probed: both flags set.
    let all = await tiles(page)
    expect([all['3'].chipColour, all['3'].marked, all['3'].scanning]).toEqual(['purple', true, true])
    expect([all['1'].chip, all['1'].marked]).toEqual(['Доступно', false])
    expect(await statusBadge(page)).toBe('Финляндия')
    // A press while a connect is under way is refused.
    await page.click('.tile[data-id="2"]')

    await connected(w, '3')
    all = await tiles(page)
    expect([all['1'].chip, all['2'].chip]).toEqual(['Доступно', 'Доступно'])
    const tunnel = after(await w.hostCalls(), before).filter((c) => c.cmd === 'stop_vpn' || c.cmd === 'start_vpn')
    expect(tunnel).toEqual([
      { cmd: 'stop_vpn', args: {} },
      { cmd: 'start_vpn', args: { vlessLink: await shareLink(token, 3), nodeId: 3 } },
    ])
    expect(configRequests.map((u) => u.split('/').pop())).toEqual(['3'])

    // The connected server's tile does nothing.
    const tunnelCount = async () => (await w.hostCalls()).filter((c) => c.cmd === 'stop_vpn' || c.cmd === 'start_vpn').length
    const count = await tunnelCount()
    await page.click('.tile[data-id="3"]')
    await page.waitForTimeout(300)
    expect(await tunnelCount()).toBe(count)
    expect(configRequests).toHaveLength(1)
    expect(w.dialogs).toEqual([])
    await w.close()
  })

  it('a failing start_vpn: the store alert, then nothing selected', async () => {
    const { w, page } = await signedIn({ ping: PINGS, startVpn: { error: 'Поддерживаются только vless:// ссылки' } })
    await eventually(() => shownNames(page)).toEqual(NAMES)
    await page.click('.tile[data-id="1"]')
    await eventually(() => w.dialogs).toEqual(['Ошибка подключения:\nПоддерживаются только vless:// ссылки'])
    await eventually(() => disconnectBar(page)).toBe('none')
    const all = await tiles(page)
    expect(Object.values(all).map((t) => [t.chip, t.marked])).toEqual(NAMES.map(() => ['Доступно', false]))
    expect(await statusBadge(page)).toBe('OFFLINE')
    await w.close()
  })

  it('a failing configuration request: the screen alert with the detail; the running tunnel stays up and selected', async () => {
    const { w, page } = await signedIn()
    await eventually(() => shownNames(page)).toEqual(NAMES)
    await page.click('.tile[data-id="1"]')
    await connected(w, '1')
    const starts = after(await w.hostCalls(), 0, 'start_vpn').length

    // Node 4 goes away at the service after the list was loaded.
    world().service.sql('UPDATE nodes SET id = 99 WHERE id = 4')
    try {
      await page.click('.tile[data-id="4"]')
      await eventually(() => w.dialogs).toEqual(['Не удалось подключиться: Сервер не найден'])
    } finally {
      world().service.sql('UPDATE nodes SET id = 4 WHERE id = 99')
    }
    await eventually(() => disconnectBar(page)).toBe('ready')
    // The host says the old tunnel still runs, so it stays the selected, connected one.
    await connected(w, '1')
    const all = await tiles(page)
    expect(Object.entries(all).filter(([, t]) => t.marked).map(([id]) => id)).toEqual(['1'])
    expect(await statusBadge(page)).toBe('Германия')
    expect(after(await w.hostCalls(), 0, 'start_vpn')).toHaveLength(starts)
    await w.close()
  })

  it('a configuration request without any response: said as the other screens say it, no raw client message', async () => {
    const { w, page } = await signedIn()
    await eventually(() => shownNames(page)).toEqual(NAMES)
    // The service cannot be made to send no answer; the line is cut here instead.
    await page.route('**/users/me/config/**', (r) => r.abort('connectionrefused'))
    await page.click('.tile[data-id="2"]')
    await eventually(() => w.dialogs.length).toBe(1)
    expect(w.dialogs[0]).toBe('Не удалось подключиться: Сервис не отвечает: нет соединения')
    expect(after(await w.hostCalls(), 0, 'start_vpn')).toEqual([])
    await w.close()
  })

  it('quick connect works on the whole cache, not on what the search shows', async () => {
    const { w, page, token } = await signedIn()
    await eventually(() => shownNames(page)).toEqual(NAMES)
    await page.fill('input[placeholder="Найти локацию..."]', 'фин')
    await page.click('[data-quick="optimal"]')
    await eventually(async () => after(await w.hostCalls(), 0, 'start_vpn').map((c) => c.args.vlessLink))
      .toEqual([await shareLink(token, 1)])

    // The random pick: index = floor(random × count); 0.99 picks the last node.
    await page.evaluate(() => (Math.random = () => 0.99))
    await page.click('[data-quick="random"]')
    await eventually(async () => after(await w.hostCalls(), 0, 'start_vpn').length).toBe(2)
    expect(after(await w.hostCalls(), 0, 'start_vpn')[1].args.vlessLink).toBe(await shareLink(token, 4))
    expect(await shownNames(page)).toEqual(['Финляндия'])
    await w.close()
  })

  it('leaving and coming back: no second list request, last latencies at once, a new sweep', async () => {
    const { w, page } = await signedIn()
    const listRequests: string[] = []
    page.on('request', (r) => r.url().endsWith('/api/nodes/') && listRequests.push(r.url()))
    await eventually(async () => (await tiles(page))['1']?.latency).toBe('79 ms')
    await page.click('.nav-bar__item:has-text("Профиль")')
    await page.waitForURL('**/profile')
    const pings = after(await w.hostCalls(), 0, 'ping_server').length
    await w.setHostScript({ ping: { ...PINGS, '127.0.1.1': { ms: 12, delayMs: 1000 } } })
    listRequests.length = 0
    await page.click('.nav-bar__item:has-text("Локации")')
    await page.waitForURL('**/locations')
    expect((await tiles(page))['1'].latency).toBe('79 ms')
    await eventually(async () => (await tiles(page))['1'].latency).toBe('12 ms')
    expect(after(await w.hostCalls(), 0, 'ping_server').length).toBeGreaterThanOrEqual(pings + 4)
    expect(listRequests).toEqual([])
    await w.close()
  })

  it('leaving while the first load runs: the list still lands, no timer keeps probing', async () => {
    const email = freshEmail('left')
    const token = await signInThroughApi(world().service, email)
    const w = await openWindow(world(), '/profile', { token, host: { ping: PINGS } })
    const { page } = w
    let release!: () => void
    const held = new Promise<void>((r) => (release = r))
    await page.route('**/api/nodes/', async (route) => {
      await held
      await route.continue()
    })
    await page.click('.nav-bar__item:has-text("Локации")')
    await eventually(() => textOf(page, '.syncing')).toContain('Синхронизация...')
    await page.click('.nav-bar__item:has-text("Профиль")')
    await page.waitForURL('**/profile')
    release()
    await page.waitForTimeout(6500)
    // At most the one sweep of the finished entry; no timer's second one.
    expect(after(await w.hostCalls(), 0, 'ping_server').length).toBeLessThanOrEqual(4)
    await page.click('.nav-bar__item:has-text("Локации")')
    await eventually(() => shownNames(page)).toEqual(NAMES)
    await w.close()
  })

  it('outside the desktop host: made-up latencies, and the store reports the missing bridge', async () => {
    const token = await signInThroughApi(world().service, freshEmail('browser'))
    const w = await openWindow(world(), '/locations', { token, outsideHost: true })
    const { page } = w
    await eventually(async () => Object.values(await tiles(page)).map((t) => t.latency).filter((l) => l !== '...').length).toBe(4)
    const sweep = Object.values(await tiles(page)).map((t) => Number.parseInt(t.latency, 10))
    expect(sweep.every((ms) => ms >= 10 && ms <= 39)).toBe(true)
    await page.click('.tile[data-id="2"]')
    await eventually(() => w.dialogs.length).toBe(1)
    expect(w.dialogs[0]).toMatch(/^Ошибка подключения:\nTypeError/)
    const probed = Number.parseInt((await tiles(page))['2'].latency, 10)
    // The pre-connect value comes from its own range, unless a sweep overwrote it since.
    expect(probed >= 10 && probed <= 94).toBe(true)
    expect(await statusBadge(page)).toBe('OFFLINE')
    await w.close()
  })

  it('a refused token sends the window back to the sign-in screen', async () => {
    const { token } = { token: await signInThroughApi(world().service, freshEmail('revoked')) }
    await fetch(`${world().service.apiBase}/users/me/logout-all`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}` },
    })
    const w = await openWindow(world(), '/locations', { token, host: { ping: PINGS } })
    await eventually(() => countOf(w.page, '.subtitle')).toBe(1)
    expect(new URL(w.page.url()).pathname).toBe('/')
    expect(await w.page.evaluate(() => localStorage.getItem('vpn_token'))).toBeNull()
    await w.close()
  })

  it.each([1, 1.3])('screenshots at scale %s: list, connecting, connected', async (zoom) => {
    const email = freshEmail('shot')
    const token = await signInThroughApi(world().service, email)
    const w = await openWindow(world(), '/locations', { token, zoom, host: { ping: PINGS, startVpn: { delayMs: 3000 } } })
    const { page } = w
    await eventually(async () => (await tiles(page))['3']?.latency).toBe('150 ms')
    await saveScreenshot(page, `locations-list-${zoom}`)
    // Two equal columns inside the window, whatever the names' lengths.
    const boxes = await page.locator('.grid .tile').evaluateAll((els) =>
      els.map((e) => e.getBoundingClientRect()).map((r) => [Math.round(r.left), Math.round(r.right)]),
    )
    expect(boxes.every(([l, r]) => l >= 0 && r <= 350)).toBe(true)
    expect(Math.abs(boxes[0][1] - boxes[0][0] - (boxes[1][1] - boxes[1][0]))).toBeLessThanOrEqual(1)
    await page.click('.tile[data-id="2"]')
    await eventually(async () => (await tiles(page))['2'].chip).toBe('Соединение')
    await saveScreenshot(page, `locations-connecting-${zoom}`)
    await connected(w, '2')
    await saveScreenshot(page, `locations-connected-${zoom}`)
    // The disconnect bar sits above the navigation bar, inside the window.
    const bar = await page.locator('.disconnect').boundingBox()
    const nav = await page.locator('.nav-bar').boundingBox()
    expect(bar!.y + bar!.height).toBeLessThanOrEqual(nav!.y + 1)
    expect(bar!.x).toBeGreaterThanOrEqual(0)
    expect(bar!.x + bar!.width).toBeLessThanOrEqual(350)
    await w.close()
  })
})
