import type { Browser, Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { launchBrowser, openPage, startStaticServer, visit, type OpenedPage, type StaticServer } from './harness'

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

async function open(path: string, storage?: Record<string, string>): Promise<OpenedPage> {
  const o = await openPage(browser, server.origin, { storage })
  contexts.push(o)
  await visit(o.page, server.origin, path)
  return o
}

const frameZoom = (page: Page) => page.$eval('[data-frame]', (el) => getComputedStyle(el).zoom)
const percent = (page: Page) => page.innerText('[data-zoom-percent]')
const stored = (page: Page) => page.evaluate(() => localStorage.getItem('app_zoom'))

describe('interface scale', () => {
  it('first start: nothing stored, both frames at 1 and the about screen at 100%', async () => {
    const { page } = await open('/about')
    expect([await frameZoom(page), await percent(page), await stored(page)]).toEqual(['1', '100%', null])
    const blank = await open('/')
    expect(await frameZoom(blank.page)).toBe('1')
  })

  it('a stored text such as 1.25x is read as 1.25 and scales the drawing', async () => {
    const plain = await open('/about')
    const navHeight = await plain.page.$eval('nav', (el) => el.getBoundingClientRect().height)
    const { page } = await open('/about', { app_zoom: '1.25x' })
    expect([await frameZoom(page), await percent(page)]).toEqual(['1.25', '125%'])
    const zoomedHeight = await page.$eval('nav', (el) => el.getBoundingClientRect().height)
    expect(zoomedHeight / navHeight).toBeCloseTo(1.25, 1)
  })

  it('dragging the slider stores every step live; the scale survives a reload and a restart', async () => {
    const { page, context } = await open('/about')
    const slider = page.locator('input[type="range"]')
    await slider.focus()
    const steps: (string | null)[] = []
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('ArrowRight')
      steps.push(await stored(page))
    }
    expect(steps).toEqual(['1.05', '1.1', '1.15'])
    expect([await frameZoom(page), await percent(page)]).toEqual(['1.15', '115%'])

    for (let i = 0; i < 20; i++) await page.keyboard.press('ArrowLeft')
    expect([await stored(page), await percent(page)]).toEqual(['0.8', '80%'])
    for (let i = 0; i < 20; i++) await page.keyboard.press('ArrowRight')
    expect([await stored(page), await percent(page)]).toEqual(['1.3', '130%'])
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowLeft')
    expect(await stored(page)).toBe('1.15')

    await page.reload()
    await page.waitForSelector('[data-frame]')
    expect([await frameZoom(page), await percent(page)]).toEqual(['1.15', '115%'])

    // A restart: a new window with the same local storage opens at "/".
    const state = await context.storageState()
    const restarted = await open('/', Object.fromEntries(state.origins[0].localStorage.map((e) => [e.name, e.value])))
    expect(await frameZoom(restarted.page)).toBe('1.15')
  })

  it('a newly created frame reads the stored scale again', async () => {
    const { page } = await open('/settings')
    await page.evaluate(() => localStorage.setItem('app_zoom', '0.9'))
    await page.click('text=Go back home')
    await page.waitForSelector('[data-frame="blank"]')
    expect(await frameZoom(page)).toBe('0.9')
  })
})
