import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Browser } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { distDir, launchBrowser, openPage, startStaticServer, visit, type StaticServer } from './harness'

const read = (path: string) => readFileSync(join(distDir, path), 'utf8')
const STAMP = /"prerenderedAt":\d+/

function shellParts(html: string) {
  const config = /<script>window\.__CN_CONFIG__=(\{.*?\})<\/script>/.exec(html)
  const data = /<script type="application\/json" id="cn-data">(.*?)<\/script>/.exec(html)
  const entry = /<script type="module" crossorigin src="([^"]+)"><\/script>/.exec(html)
  return {
    config: config && JSON.parse(config[1]),
    data: data && JSON.parse(data[1]),
    entry: entry?.[1],
  }
}

describe('page shells', () => {
  const start = read('index.html')

  // A route's own preloads: its screen's chunks and styles (the fonts and the entry are common).
  const ROUTE_PRELOAD = /^ *<link rel="(?:modulepreload|preload" as="style)" crossorigin href="\/assets\/(?!index-)[^"]+">\n/gm
  const common = (html: string) => html.replace(STAMP, '').replace(ROUTE_PRELOAD, '')
  const screenChunk = (html: string) =>
    Array.from(html.matchAll(/<link rel="modulepreload" crossorigin href="\/assets\/(\w+Screen)-[\w-]+\.js">/g), (m) => m[1])

  it('the start page has its copies and one shell per route, differing only in the time stamp and what they preload', () => {
    expect(read('200.html').replace(STAMP, '')).toBe(read('404.html').replace(STAMP, ''))
    // The fallback shells answer any path, so they preload no screen.
    expect(screenChunk(read('200.html'))).toEqual([])
    expect(common(read('200.html'))).toBe(common(start))
    expect(screenChunk(start)).toEqual(['SignInScreen'])
    for (const [route, screen] of [
      ['about', 'AboutScreen'],
      ['locations', 'LocationsScreen'],
      ['profile', 'ProfileScreen'],
    ]) {
      const shell = read(`${route}/index.html`)
      expect(common(shell)).toBe(common(start))
      expect(screenChunk(shell)).toEqual([screen])
    }
  })

  it('every shell preloads the two font faces, each file that exists, after the screen it shows', () => {
    const fonts = Array.from(start.matchAll(/<link rel="preload" as="font" type="font\/woff2" crossorigin href="([^"]+)">/g), (m) => m[1])
    expect(fonts.map((f) => f.replace(/-[\w-]{8}\.woff2$/, ''))).toEqual(
      expect.arrayContaining(['/assets/manrope-latin-wght-normal', '/assets/manrope-cyrillic-wght-normal']),
    )
    expect(fonts).toHaveLength(2)
    for (const font of fonts) expect(existsSync(join(distDir, font))).toBe(true)
    // The screen cannot mount before its modules; the text paints without the fonts.
    for (const shell of [start, read('about/index.html')]) {
      const lastModule = shell.lastIndexOf('rel="modulepreload"')
      expect(lastModule).toBeGreaterThan(0)
      expect(shell.indexOf('as="font"')).toBeGreaterThan(lastModule)
    }
  })

  it('sets the runtime configuration and the page data', () => {
    const { config, data, entry } = shellParts(start)
    expect(config.app).toEqual({
      baseURL: '/',
      buildId: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/),
      buildAssetsDir: '/assets/',
      cdnURL: '',
    })
    expect(new URL(config.public.apiBase).pathname).toBe('/api')
    expect(new URL(config.public.webBase).protocol).toMatch(/^https?:$/)
    expect(data.serverRendered).toBe(false)
    expect(Math.abs(Date.now() - data.prerenderedAt)).toBeLessThan(30 * 24 * 3600 * 1000)
    expect(entry).toMatch(/^\/assets\/index-[\w-]+\.js$/)
    expect(start).toContain(`<link rel="modulepreload" crossorigin href="${entry}">`)
    expect(start).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/)
    expect(start).toContain('<meta charset="utf-8">')
    expect(start).toContain('<meta name="viewport" content="width=device-width, initial-scale=1">')
    expect(start).toMatch(/<div id="app"><\/div>\s*<div id="overlays"><\/div>/)
  })

  it('ships the media and no build scripts', () => {
    expect(existsSync(join(distDir, 'video/waves.mp4'))).toBe(true)
    expect(existsSync(join(distDir, 'img/waves.png'))).toBe(true)
    expect(existsSync(join(distDir, 'make-media.sh'))).toBe(false)
  })
})

describe('runtime configuration in the page', () => {
  let server: StaticServer
  let browser: Browser

  beforeAll(async () => {
    server = await startStaticServer()
    browser = await launchBrowser()
  })
  afterAll(async () => {
    await browser?.close()
    await server?.close()
  })

  it('"Наш Сайт" opens exactly the configured webBase', async () => {
    const { webBase } = shellParts(read('about/index.html')).config.public
    const { page, context, host } = await openPage(browser, server.origin)
    try {
      await visit(page, server.origin, '/about')
      await page.click('button:has-text("Наш Сайт")')
      await expect.poll(() => host!.calls.filter((c) => c.cmd === 'opener.open_url')).toEqual([
        { cmd: 'opener.open_url', args: { url: webBase } },
      ])
      await expect.poll(() => page.textContent('[data-version]')).toBe('Версия 0.1.0')
    } finally {
      await context.close()
    }
  })

  it('outside the host (no bridge) the about screen shows no version and a refused open is only logged', async () => {
    const { page, context, console: lines } = await openPage(browser, server.origin, { host: false })
    try {
      await visit(page, server.origin, '/about')
      await page.click('button:has-text("Поддержка")')
      await expect.poll(() => lines.some((l) => l.startsWith('error: Не удалось открыть Telegram'))).toBe(true)
      // The version query failed at once: no made-up number in its place.
      expect(await page.locator('[data-version]').count()).toBe(0)
      expect(await page.textContent('.about-brand')).not.toContain('Версия')
    } finally {
      await context.close()
    }
  })
})
