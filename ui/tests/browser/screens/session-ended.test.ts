import { describe, expect, it } from 'vitest'
import { freshEmail, NODES, PINGS } from './nodes'
import { saveScreenshot } from './screenshots'
import { countOf, textOf, tiles } from './page-reads'
import { eventually, openWindow, signInThroughApi, sharedWorld } from './world'

describe('a session ended from another device', { timeout: 40_000 }, () => {
  const world = sharedWorld(NODES)

  it('while connected: the sign-in screen says so, and the running tunnel can be stopped from it', async () => {
    const token = await signInThroughApi(world().service, freshEmail('ended'))
    const w = await openWindow(world(), '/locations', { token, host: { ping: PINGS }, alertsInPage: true })
    const { page } = w
    await eventually(async () => Object.keys(await tiles(page)).length).toBe(4)
    await page.click('.tile[data-id="1"]')
    await eventually(async () => (await tiles(page))['1'].chip).toBe('Подключено')

    // Another device ends every sign-in; the next press meets the refused token.
    await fetch(`${world().service.apiBase}/users/me/logout-all`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } })
    await page.click('.tile[data-id="2"]')
    await eventually(() => textOf(page, '[data-session-ended]'), { timeout: 15_000 }).toBe('Сеанс завершён — войдите снова')
    expect(new URL(page.url()).pathname).toBe('/')
    expect(w.held.running).toBe(true)
    await eventually(() => countOf(page, '[data-tunnel-on]')).toBe(1)
    await saveScreenshot(page, 'signin-session-ended')

    await page.click('[data-tunnel-on] button')
    await eventually(() => countOf(page, '[data-tunnel-on]')).toBe(0)
    expect(w.held.running).toBe(false)
    expect((await w.hostCalls()).filter((c) => c.cmd === 'stop_vpn').length).toBeGreaterThan(0)
    await w.close()
  })

  it('the word is said once: a later load of the sign-in screen is plain', async () => {
    const token = await signInThroughApi(world().service, freshEmail('ended-once'))
    await fetch(`${world().service.apiBase}/users/me/logout-all`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } })
    const w = await openWindow(world(), '/locations', { token, host: { ping: PINGS } })
    const { page } = w
    await eventually(() => textOf(page, '[data-session-ended]'), { timeout: 15_000 }).toBe('Сеанс завершён — войдите снова')
    // Nothing runs, so nothing to stop.
    expect(await countOf(page, '[data-tunnel-on]')).toBe(0)
    await page.reload()
    await page.waitForSelector('input[type=email]')
    expect(await countOf(page, '[data-session-ended]')).toBe(0)
    await w.close()
  })
})
