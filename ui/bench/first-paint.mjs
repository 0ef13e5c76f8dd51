// Milliseconds from navigation start to the first screen's first paint in
// headless Chromium, over a number of cold loads (fresh context each).
// Usage: node bench/first-paint.mjs [runs] [path]   (needs a built dist)
import { readFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import { extname, join, resolve } from 'node:path'
import { chromium } from 'playwright-core'

const runs = Number(process.argv[2] ?? 15)
const path = process.argv[3] ?? '/about'
const dist = resolve(process.env.CN_UI_DIST ?? new URL('../dist', import.meta.url).pathname)
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.png': 'image/png', '.mp4': 'video/mp4' }

// Same lookup as the host: path, path.html, path/index.html, index.html.
const server = createServer(async (req, res) => {
  let p = new URL(req.url, 'http://x').pathname.replace(/\/$/, '')
  const name = p === '' ? 'index.html' : decodeURIComponent(p).slice(1)
  for (const c of [name, `${name}.html`, `${name}/index.html`, 'index.html']) {
    try {
      const body = await readFile(join(dist, c))
      res.writeHead(200, { 'Content-Type': types[extname(c)] ?? 'application/octet-stream' }).end(body)
      return
    } catch {}
  }
  res.writeHead(404).end()
})
await new Promise((r) => server.listen(0, '127.0.0.1', r))
const origin = `http://127.0.0.1:${server.address().port}`

const browser = await chromium.launch({
  executablePath: process.env.CN_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
})

const fcp = []
const screen = []
// From the page's arrival to the screen's paint: the UI's own share, without
// the browser's navigation cost (a fresh context starts its network side).
const own = []
const lastFile = []
for (let i = 0; i < runs; i++) {
  const context = await browser.newContext({ viewport: { width: 350, height: 650 } })
  await context.addInitScript(() => {
    // When the first frame's element enters the document, wait for the next
    // paint, then say so on the console: the harness must not run script of
    // its own in the page before then (polling from outside compiles
    // Playwright's injected script on the page's main thread, ~25 ms, right
    // in the middle of the load being timed).
    new MutationObserver((_, obs) => {
      if (document.querySelector('[data-frame]')) {
        obs.disconnect()
        requestAnimationFrame(() =>
          setTimeout(() => {
            window.__screenPaint = performance.now()
            console.debug('cn:first-screen-painted')
          }, 0),
        )
      }
    }).observe(document, { childList: true, subtree: true })
  })
  const page = await context.newPage()
  const painted = page.waitForEvent('console', { predicate: (m) => m.text() === 'cn:first-screen-painted' })
  await page.goto(origin + path, { waitUntil: 'commit' })
  await painted
  await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0)
  const m = await page.evaluate(() => ({
    fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
    screen: window.__screenPaint,
    arrived: performance.getEntriesByType('navigation')[0]?.responseEnd ?? NaN,
    // When the last file asked for before the paint (script, style, font) had arrived.
    lastFile: Math.max(
      0,
      ...performance
        .getEntriesByType('resource')
        .filter((e) => e.startTime < window.__screenPaint)
        .map((e) => e.responseEnd),
    ),
  }))
  if (i > 0) {
    // the first load warms the browser process
    fcp.push(m.fcp)
    screen.push(m.screen)
    own.push(m.screen - m.arrived)
    lastFile.push(m.lastFile)
  }
  await context.close()
}
await browser.close()
server.close()

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return `median ${s[Math.floor(s.length / 2)].toFixed(0)} ms, min ${s[0].toFixed(0)}, max ${s[s.length - 1].toFixed(0)}`
}
console.log(`${path}, ${fcp.length} cold loads, 350x650, headless Chromium`)
console.log(`first contentful paint:        ${stats(fcp)}`)
console.log(`first screen painted (frame):  ${stats(screen)}`)
console.log(`  of which after the page came: ${stats(own)}`)
console.log(`last file in before the paint: ${stats(lastFile)}`)
