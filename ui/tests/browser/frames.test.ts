import type { Browser, Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { launchBrowser, openPage, startStaticServer, visit, type OpenedPage, type StaticServer } from './harness'

let server: StaticServer
let browser: Browser
let opened: OpenedPage | null = null

beforeAll(async () => {
  server = await startStaticServer()
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
  await server?.close()
})
afterEach(async () => {
  await opened?.context.close()
  opened = null
})

async function open(path: string, storage?: Record<string, string>): Promise<Page> {
  opened = await openPage(browser, server.origin, { storage })
  await visit(opened.page, server.origin, path)
  return opened.page
}

const frameKind = (page: Page) => page.getAttribute('[data-frame]', 'data-frame')
const activeNav = (page: Page) => page.locator('nav a[aria-current="page"]').allInnerTexts()

describe('routes and frames', () => {
  it('"/" is the sign-in route in the blank frame, without header or navigation', async () => {
    const page = await open('/')
    expect(await frameKind(page)).toBe('blank')
    expect(await page.locator('nav').count()).toBe(0)
    expect(await page.locator('header').count()).toBe(0)
    expect(await page.locator('[data-drag-region]').count()).toBe(1)
  })

  it.each([
    ['/locations', 'Локации'],
    ['/profile', 'Профиль'],
    ['/about', 'О сервисе'],
  ])('%s is shown in the default frame with only "%s" active', async (path, label) => {
    const page = await open(path)
    expect(await frameKind(page)).toBe('default')
    expect(await page.locator('nav a').allInnerTexts()).toEqual(['Локации', 'Профиль', 'О сервисе'])
    expect(await activeNav(page)).toEqual([label])
    const colours = await page.locator('nav a').evaluateAll((links) => links.map((a) => getComputedStyle(a).color))
    expect(colours.filter((c) => c === 'rgb(255, 255, 255)')).toHaveLength(1)
    expect(colours.filter((c) => c === 'rgb(102, 102, 102)')).toHaveLength(2)
  })

  it('a reload at a route path gets the route shell and the same screen', async () => {
    const page = await open('/about')
    await page.reload()
    await page.waitForSelector('[data-frame]')
    expect(await activeNav(page)).toEqual(['О сервисе'])
    expect(server.requests).toContain('/about')
  })

  it('moving between default-frame routes keeps the frame and its video, without a page load', async () => {
    const page = await open('/locations')
    await page.evaluate(() => {
      ;(document.querySelector('[data-frame]') as HTMLElement & { mark?: number }).mark = 1
      ;(window as Window & { pageMark?: number }).pageMark = 1
    })
    await page.click('nav a:has-text("Профиль")')
    await page.waitForURL('**/profile')
    await page.click('nav a:has-text("О сервисе")')
    await page.waitForURL('**/about')
    expect(await activeNav(page)).toEqual(['О сервисе'])
    const kept = await page.evaluate(() => ({
      frame: (document.querySelector('[data-frame]') as HTMLElement & { mark?: number }).mark,
      page: (window as Window & { pageMark?: number }).pageMark,
    }))
    expect(kept).toEqual({ frame: 1, page: 1 })
  })

  it('the drag strip starts a window drag on a press and toggles maximize on a double press', async () => {
    const page = await open('/about')
    const strip = page.locator('[data-drag-region]')
    const box = (await strip.boundingBox())!
    expect([box.y, box.height, box.width]).toEqual([0, 40, 350])
    await strip.click({ position: { x: 300, y: 10 } })
    await strip.dblclick({ position: { x: 300, y: 10 } })
    await expect.poll(() => opened!.host!.calls.map((c) => c.cmd).filter((c) => c.startsWith('window.'))).toEqual([
      'window.start_dragging',
      'window.start_dragging',
      'window.toggle_maximize',
    ])
  })
})

describe('status badge and video', () => {
  it('reads OFFLINE while disconnected, in grey, with the poster; the video is fetched only when it first plays', async () => {
    const page = await open('/about')
    const badge = page.locator('[data-status-badge]')
    expect(await badge.innerText()).toBe('OFFLINE')
    expect(await badge.evaluate((el) => getComputedStyle(el).color)).toBe('rgb(136, 136, 136)')
    const video = page.locator('[data-background-video]')
    expect(await video.evaluate((v: HTMLVideoElement) => [new URL(v.poster).pathname, v.paused, v.muted, v.loop])).toEqual([
      '/img/waves.png',
      true,
      true,
      true,
    ])
    // Once the poster is in and the host has said no tunnel runs, nothing asks for the video.
    await expect.poll(() => server.requests.includes('/img/waves.png')).toBe(true)
    await expect.poll(() => opened!.host!.calls.some((c) => c.cmd === 'vpn_status')).toBe(true)
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))))
    expect(await video.evaluate((v: HTMLVideoElement) => v.src)).toBe('')
    expect(server.requests).not.toContain('/video/waves.mp4')
  })
})

describe('error pages', () => {
  it.each([
    ['/settings', 'Page not found: /settings'],
    ['/settings/deep?x=1#top', 'Page not found: /settings/deep?x=1#top'],
  ])('%s shows the not-found page', async (path, text) => {
    const page = await open(path)
    expect(await page.locator('[data-frame]').count()).toBe(0)
    expect(await page.innerText('.error-page__status')).toBe('404')
    expect(await page.innerText('.error-page__heading')).toBe(text)
    expect(await page.innerText('.error-page__message')).toBe(text)
    expect(await page.innerText('.error-page__home')).toBe('Go back home')
  })

  it('"Go back home" shows the sign-in route in-page', async () => {
    const page = await open('/settings')
    await page.evaluate(() => ((window as Window & { pageMark?: number }).pageMark = 1))
    await page.click('text=Go back home')
    await page.waitForSelector('[data-frame="blank"]')
    expect(new URL(page.url()).pathname).toBe('/')
    expect(await page.evaluate(() => (window as Window & { pageMark?: number }).pageMark)).toBe(1)
  })
})

describe('startup failure', () => {
  it('a screen that cannot load before the first screen is up gives the server-error page', async () => {
    const broken = await startStaticServer(undefined, { failPath: (p) => /\/assets\/AboutScreen-.*\.js$/.test(p) })
    try {
      opened = await openPage(browser, broken.origin)
      await visit(opened.page, broken.origin, '/about')
      const page = opened.page
      expect(await page.getAttribute('[data-error-status]', 'data-error-status')).toBe('500')
      expect(await page.innerText('.error-page__status')).toBe('500')
      expect(await page.innerText('.error-page__heading')).toBe('Internal Server Error')
      expect(await page.innerText('.error-page__message')).toContain('AboutScreen')
      expect(await page.locator('.error-page__home').count()).toBe(0)
    } finally {
      await broken.close()
    }
  })
})
