import { describe, expect, it } from 'vitest'
import type { NodeSeed } from './account-service'
import { freshEmail } from './nodes'
import { saveScreenshot } from './screenshots'
import { PROBED_AT_MOST, PROBES_IN_FLIGHT } from '../../../screens/locations/probe-pool'
import { countOf, shownNames, textOf, tiles } from './page-reads'
import { eventually, openWindow, signInThroughApi, sharedWorld, type HostScript } from './world'

const NODES: NodeSeed[] = [
  { id: 1, name: '🇩🇪 Германия', ip_address: '127.0.2.1', server_name: 'de-1' },
  { id: 2, name: 'Москва', ip_address: '127.0.2.2', server_name: 'msk-1' },
  { id: 3, name: '🇫🇮 Финляндия', ip_address: '127.0.2.3', server_name: 'fi-1' },
  { id: 4, name: '🇷🇺 Королёв', ip_address: '127.0.2.4', server_name: 'ru-1' },
]
const NAMES = ['Германия', 'Москва', 'Финляндия', 'Королёв']
// The first node fails while the others answer in 21-23 ms.
const PINGS: HostScript['ping'] = {
  '127.0.2.1': { error: 'Таймаут подключения' },
  '127.0.2.2': { ms: 23 },
  '127.0.2.3': { ms: 21 },
  '127.0.2.4': { ms: 22 },
}
const SEARCH = 'input[placeholder="Найти локацию..."]'

describe('locations on a bad day', { timeout: 40_000 }, () => {
  const world = sharedWorld(NODES)

  async function signedIn(host: HostScript = { ping: PINGS }) {
    const token = await signInThroughApi(world().service, freshEmail('badloc'))
    const w = await openWindow(world(), '/locations', { token, host })
    return { w, page: w.page }
  }
  const connectedTo = async (page: import('playwright-core').Page) =>
    Object.entries(await tiles(page)).find(([, t]) => t.chip === 'Подключено')?.[0] ?? null

  it('a name without a leading emoji keeps its first letter and is found', async () => {
    const { w, page } = await signedIn()
    await eventually(() => shownNames(page)).toEqual(NAMES)
    const moscow = (await tiles(page))['2']
    expect([moscow.flag, moscow.name]).toEqual(['', 'Москва'])
    expect((await tiles(page))['1'].flag).toBe('🇩🇪')
    await saveScreenshot(page, 'locations-name-without-emoji')
    await page.fill(SEARCH, 'моск')
    await eventually(() => shownNames(page)).toEqual(['Москва'])
    await w.close()
  })

  it.each([
    // [case, typed, names shown]
    ['blanks around are trimmed', '  моск ', ['Москва']],
    ['е finds ё', 'королев', ['Королёв']],
    ['ё finds ё, any case', 'КОРОЛЁВ', ['Королёв']],
    ['country code of the flag', 'fi', ['Финляндия']],
    ['country code in capitals', 'DE', ['Германия']],
  ])('search: %s', async (_case, typed, names) => {
    const { w, page } = await signedIn()
    await eventually(() => shownNames(page)).toEqual(NAMES)
    await page.fill(SEARCH, typed)
    await eventually(() => shownNames(page)).toEqual(names)
    expect(await countOf(page, '[data-no-match]')).toBe(0)
    await w.close()
  })

  it('search without a match says "Ничего не найдено", and the line goes with the next match', async () => {
    const { w, page } = await signedIn()
    await eventually(() => shownNames(page)).toEqual(NAMES)
    await page.fill(SEARCH, 'zzz')
    await eventually(() => textOf(page, '[data-no-match]')).toBe('Ничего не найдено')
    expect(await shownNames(page)).toEqual([])
    await page.fill(SEARCH, 'фин')
    await eventually(() => shownNames(page)).toEqual(['Финляндия'])
    expect(await countOf(page, '[data-no-match]')).toBe(0)
    await w.close()
  })

  it('"Оптимальная" connects the lowest latency that answered, not the first node', async () => {
    const { w, page } = await signedIn()
    await eventually(async () => Object.values(await tiles(page)).map((t) => t.latency)).toEqual(['ERR', '23 ms', '21 ms', '22 ms'])
    await page.click('[data-quick="optimal"]')
    await eventually(() => connectedTo(page)).toBe('3')
    await w.close()
  })

  it('"Оптимальная" before any answer: the first node', async () => {
    // No probe answers while the test runs.
    const { w, page } = await signedIn({ ping: PINGS, pingDelayMs: 60_000 })
    await eventually(() => shownNames(page)).toEqual(NAMES)
    expect(Object.values(await tiles(page)).map((t) => t.latency)).toEqual(['...', '...', '...', '...'])
    await page.click('[data-quick="optimal"]')
    await eventually(async () => (await tiles(page))['1'].marked).toBe(true)
    await w.close()
  })

  it('"Случайная" never draws the node already connected', async () => {
    const { w, page } = await signedIn()
    await eventually(() => shownNames(page)).toEqual(NAMES)
    await page.click('.tile[data-id="1"]')
    await eventually(() => connectedTo(page)).toBe('1')
    // The lowest draw picks the first node the button may pick.
    await page.evaluate(() => (Math.random = () => 0))
    await page.click('[data-quick="random"]')
    await eventually(() => connectedTo(page)).toBe('2')
    await page.click('[data-quick="random"]')
    await eventually(() => connectedTo(page)).toBe('1')
    await w.close()
  })

  it.each([
    // [case, how the list answers, line shown]
    ['refused with the service\'s words', { status: 403, body: '{"detail":"Подписка истекла, пополните баланс"}' }, 'Подписка истекла, пополните баланс'],
    ['a 200 with broken JSON', { status: 200, body: '[{"id":1,"name":' }, 'Сервис вернул непонятный ответ'],
    ['a 200 that is not a list', { status: 200, body: '{"nodes":[]}' }, 'Сервис вернул непонятный ответ'],
  ])('a node list %s: the reason, "Повторить", and quick-connect does not call it empty', async (_case, answer, line) => {
    const token = await signInThroughApi(world().service, freshEmail('badlist'))
    const w = await openWindow(world(), '/locations', {
      token,
      host: { ping: PINGS },
      beforeLoad: (p) => p.route('**/api/nodes/', (r) => r.fulfill({ ...answer, contentType: 'application/json' })),
    })
    const { page } = w
    await eventually(() => textOf(page, '[data-load-error] span')).toBe(line)
    expect(await textOf(page, '[data-load-error] button')).toBe('Повторить')
    if (answer.status === 403) await saveScreenshot(page, 'locations-list-refused')
    await page.click('[data-quick="optimal"]')
    await eventually(() => textOf(page, '[data-quick-hint]')).toBe('Нечем подключиться: список локаций не загружен')
    await page.unroute('**/api/nodes/')
    await page.click('[data-load-error] button:has-text("Повторить")')
    await eventually(() => shownNames(page)).toEqual(NAMES)
    await w.close()
  })
})

// More nodes than the UI probes in all: the service is not trusted to send few.
const MANY = PROBED_AT_MOST + 100
const MANY_NODES: NodeSeed[] = Array.from({ length: MANY }, (_, i) => ({
  id: i + 1,
  name: `🇩🇪 Узел ${i + 1}`,
  ip_address: `127.3.${Math.floor(i / 250)}.${(i % 250) + 1}`,
  server_name: `n-${i + 1}`,
}))

describe('a list of more nodes than the UI probes', { timeout: 120_000 }, () => {
  const world = sharedWorld(MANY_NODES)

  it('probes a bounded number at once, and in all, with sweeps overlapping', async () => {
    const token = await signInThroughApi(world().service, freshEmail('many'))
    // Slow answers, so the 5000 ms sweeps overlap and would pile up without a bound.
    const w = await openWindow(world(), '/locations', { token, host: { pingDelayMs: 100 } })
    const { page } = w
    await eventually(async () => Object.keys(await tiles(page)).length, { timeout: 30_000 }).toBe(MANY)
    const measured = async () => Object.values(await tiles(page)).filter((t) => t.latency === '42 ms').length
    await eventually(measured, { timeout: 90_000 }).toBe(PROBED_AT_MOST)
    expect(w.probes.mostInFlight).toBeGreaterThan(1)
    expect(w.probes.mostInFlight).toBeLessThanOrEqual(PROBES_IN_FLIGHT)
    expect(w.probes.addresses.size).toBe(PROBED_AT_MOST)
    const last = (await tiles(page))[String(MANY)]
    expect(last.latency).toBe('...')
    await w.close()
  })

  it('search on a long list shows the matches in the service order, and the connected tile keeps its state', async () => {
    const token = await signInThroughApi(world().service, freshEmail('many-search'))
    const w = await openWindow(world(), '/locations', { token })
    const { page } = w
    const all = MANY_NODES.map((n) => n.name.replace('🇩🇪 ', ''))
    await eventually(() => shownNames(page), { timeout: 30_000 }).toEqual(all)
    await page.fill(SEARCH, 'узел 12')
    const twelves = all.filter((n) => n.toLowerCase().includes('узел 12'))
    await eventually(() => shownNames(page)).toEqual(twelves)
    await page.click('.tile[data-id="12"]')
    await eventually(async () => (await tiles(page))['12']?.chip).toBe('Подключено')
    await page.fill(SEARCH, 'zzz')
    await eventually(() => textOf(page, '[data-no-match]')).toBe('Ничего не найдено')
    expect(await shownNames(page)).toEqual([])
    await page.fill(SEARCH, '')
    await eventually(() => shownNames(page)).toEqual(all)
    expect(await countOf(page, '[data-no-match]')).toBe(0)
    const states = Object.entries(await tiles(page)).filter(([, t]) => t.chip !== 'Доступно')
    expect(states.map(([id, t]) => [id, t.chip, t.marked])).toEqual([['12', 'Подключено', true]])
    await w.close()
  })
})
