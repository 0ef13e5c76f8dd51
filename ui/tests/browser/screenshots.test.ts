import { readFile } from 'node:fs/promises'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startApiDouble, type ApiDouble } from './api-double'
import { launchBrowser, openPage, screenshot, startStaticServer, visit, type StaticServer } from './harness'

// Pictures of every route at the usual and the largest scale, for a person to
// look at. Each test checks that the window shows what the shot is named for,
// at the scale asked for, and that the file written is a picture of the
// whole 350×650 window.
const NODES = [
  { id: 1, ip_address: '127.0.0.1', server_name: 'de-1', img_url: null, name: '🇩🇪 Германия' },
  { id: 2, ip_address: '127.0.0.1', server_name: 'nl-1', img_url: null, name: '🇳🇱 Нидерланды' },
  { id: 3, ip_address: '127.0.0.1', server_name: 'fi-1', img_url: null, name: '🇫🇮 Финляндия' },
  { id: 4, ip_address: '127.0.0.1', server_name: 'tr-1', img_url: null, name: '🇹🇷 Турция' },
]

/** Width and height from a PNG file's header; throws for anything that is not a PNG. */
async function pngSize(file: string): Promise<{ width: number; height: number }> {
  const bytes = await readFile(file)
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
  if (!bytes.subarray(0, 8).equals(signature) || bytes.toString('latin1', 12, 16) !== 'IHDR') {
    throw new Error(`${file} is not a PNG`)
  }
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) }
}

/** Saves the shot and checks it is a picture of the whole window. */
async function shot(page: Page, name: string): Promise<void> {
  const file = await screenshot(page, name)
  expect(await pngSize(file)).toEqual({ width: 350, height: 650 })
}

/** The scale the shown frame is drawn at. */
const frameZoom = (page: Page) => page.$eval('[data-frame], [data-error-status]', (el) => getComputedStyle(el).zoom)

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
    // name, path, an element the screen must show, its text
    ['signin', '/', '.subtitle', 'Авторизация по Email'],
    ['about', '/about', '[data-zoom-percent]', `${Math.round(Number(zoom) * 100)}%`],
    ['profile', '/profile', '[data-figure="balance"]', '450'],
    ['not-found', '/settings', '.error-page__status', '404'],
  ])('%s', async (name, path, selector, text) => {
    const signedIn: Record<string, string> = name === 'profile' ? { vpn_token: 't' } : {}
    const { page, context } = await openPage(browser, server.origin, { storage: { ...storage, ...signedIn } })
    try {
      await visit(page, server.origin, path)
      await expect.poll(() => page.$eval(selector, (el) => el.textContent?.trim()), { timeout: 30_000 }).toBe(text)
      await page.evaluate(() => document.fonts.ready)
      // The text is drawn in the UI's own font, not a fallback.
      expect(
        await page.evaluate(() => [...document.fonts].some((f) => f.family.includes('Manrope') && f.status === 'loaded')),
      ).toBe(true)
      if (name !== 'not-found') expect(await frameZoom(page)).toBe(zoom)
      await page.waitForTimeout(300)
      await shot(page, `${name}@${zoom}`)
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
      expect(await page.$eval('.tile[data-id="1"] .chip .label', (el) => el.textContent)).toBe('Подключено')
      expect(await frameZoom(page)).toBe(zoom)
      await shot(page, `locations-connected@${zoom}`)
    } finally {
      await context.close()
    }
  })

  it('locations, disconnected', async () => {
    const { page, context } = await openPage(browser, server.origin, { storage: { ...storage, vpn_token: 't' } })
    try {
      await visit(page, server.origin, '/locations')
      await page.waitForSelector('.tile[data-id="4"]')
      await page.waitForTimeout(300)
      const shown = await page.$$eval('.grid .tile', (els) =>
        els.map((t) => [t.querySelector('.name')?.textContent, t.querySelector('.chip .label')?.textContent]),
      )
      expect(shown).toEqual(NODES.map((n) => [n.name.split(' ').slice(1).join(' '), 'Доступно']))
      expect(await page.innerText('[data-status-badge]')).toBe('OFFLINE')
      expect(await page.$('.disconnect')).toBeNull()
      expect(await frameZoom(page)).toBe(zoom)
      await shot(page, `locations@${zoom}`)
    } finally {
      await context.close()
    }
  })
})
