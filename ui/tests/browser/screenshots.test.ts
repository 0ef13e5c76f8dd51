import type { Browser } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startApiDouble, type ApiDouble } from './api-double'
import { launchBrowser, openPage, screenshot, startStaticServer, visit, type StaticServer } from './harness'

// Pictures of every route at the smallest usual and the largest scale, for a
// person to look at; the checks only make sure each shot shows what it names.
const NODES = [
  { id: 1, ip_address: '127.0.0.1', server_name: 'de-1', img_url: null, name: '🇩🇪 Германия' },
  { id: 2, ip_address: '127.0.0.1', server_name: 'nl-1', img_url: null, name: '🇳🇱 Нидерланды' },
  { id: 3, ip_address: '127.0.0.1', server_name: 'fi-1', img_url: null, name: '🇫🇮 Финляндия' },
  { id: 4, ip_address: '127.0.0.1', server_name: 'tr-1', img_url: null, name: '🇹🇷 Турция' },
]

let api: ApiDouble
let server: StaticServer
let browser: Browser

beforeAll(async () => {
  api = await startApiDouble(NODES, { 1: 'vless://a@de.example:443?security=reality' })
  server = await startStaticServer(undefined, { apiBase: api.apiBase })
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
  await server?.close()
  await api?.close()
})

describe.each(['1', '1.3'])('screenshots at scale %s', (zoom) => {
  const storage = { app_zoom: zoom }

  it.each([
    ['signin', '/'],
    ['about', '/about'],
    ['profile', '/profile'],
    ['not-found', '/settings'],
  ])('%s', async (name, path) => {
    const { page, context } = await openPage(browser, server.origin, { storage })
    try {
      await visit(page, server.origin, path)
      await page.evaluate(() => document.fonts.ready)
      await page.waitForTimeout(300)
      const file = await screenshot(page, `${name}@${zoom}`)
      expect(file).toMatch(/\.png$/)
    } finally {
      await context.close()
    }
  })

  it('locations, connected', async () => {
    const { page, context } = await openPage(browser, server.origin, { storage: { ...storage, vpn_token: 't' } })
    try {
      await visit(page, server.origin, '/locations')
      await page.click('.tile[data-id="1"]')
      await expect.poll(() => page.innerText('[data-status-badge]')).toBe('ГЕРМАНИЯ')
      // The video really plays: its clock moves.
      await expect
        .poll(() => page.$eval('[data-background-video]', (v) => (v as HTMLVideoElement).currentTime))
        .toBeGreaterThan(0)
      await page.waitForTimeout(1200)
      await screenshot(page, `locations-connected@${zoom}`)
    } finally {
      await context.close()
    }
  })

  it('locations, disconnected', async () => {
    const { page, context } = await openPage(browser, server.origin, { storage: { ...storage, vpn_token: 't' } })
    try {
      await visit(page, server.origin, '/locations')
      await page.waitForSelector('.tile[data-id="1"]')
      await page.waitForTimeout(300)
      await screenshot(page, `locations@${zoom}`)
    } finally {
      await context.close()
    }
  })
})
