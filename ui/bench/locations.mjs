// Main-thread time of the locations screen with a long node list, in
// headless Chromium: per search keystroke that changes the shown set, and
// per latency sweep (from the first answer to the last one drawn). The
// service is a fixed list served beside the page; the desktop host is a
// double in the page (the real host is a GTK program), whose probes are held
// until the sweep is timed.
// Usage: node bench/locations.mjs [nodes] [keystrokes]   (needs a built dist)
import { readFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import { extname, join, resolve } from 'node:path'
import { chromium } from 'playwright-core'

const count = Number(process.argv[2] ?? 500)
const keystrokes = Number(process.argv[3] ?? 20)
const dist = resolve(process.env.CN_UI_DIST ?? new URL('../dist', import.meta.url).pathname)
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.png': 'image/png', '.mp4': 'video/mp4' }

const FLAGS = ['🇩🇪', '🇳🇱', '🇫🇮', '🇺🇸', '🇫🇷', '🇸🇪', '🇵🇱', '🇯🇵']
const nodes = Array.from({ length: count }, (_, i) => ({
  id: i + 1,
  name: `${FLAGS[i % FLAGS.length]} Локация ${i + 1}`,
  ip_address: `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`,
  server_name: `n${i + 1}`,
  img_url: null,
}))

let origin = ''
// Same lookup as the host; "/api/nodes/" is the service's list, on the page's own origin.
const server = createServer(async (req, res) => {
  const p = new URL(req.url, 'http://x').pathname
  if (p === '/api/nodes/') return void res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(nodes))
  const trimmed = p.replace(/\/$/, '')
  const name = trimmed === '' ? 'index.html' : decodeURIComponent(trimmed).slice(1)
  for (const c of [name, `${name}.html`, `${name}/index.html`, 'index.html']) {
    try {
      let body = await readFile(join(dist, c))
      if (c.endsWith('.html')) body = body.toString('utf8').replace(/"apiBase":"[^"]*"/, `"apiBase":"${origin}/api"`)
      res.writeHead(200, { 'Content-Type': types[extname(c)] ?? 'application/octet-stream' }).end(body)
      return
    } catch {}
  }
  res.writeHead(404).end()
})
await new Promise((r) => server.listen(0, '127.0.0.1', r))
origin = `http://127.0.0.1:${server.address().port}`

const browser = await chromium.launch({
  executablePath: process.env.CN_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
})
const context = await browser.newContext({ viewport: { width: 350, height: 650 } })
await context.addInitScript(() => {
  localStorage.setItem('vpn_token', 'bench-token')
  // Host double: probes wait in `held` until the page's `releaseProbes` answers them.
  const held = []
  let answering = false
  const answer = (done) => setTimeout(() => done(10 + Math.floor(Math.random() * 90)), 1 + Math.random() * 5)
  window.__bench = {
    releaseProbes() {
      answering = true
      for (const done of held.splice(0)) answer(done)
    },
    holdProbes() {
      answering = false
    },
  }
  window.cnHost = {
    invoke(cmd) {
      if (cmd === 'ping_server') return new Promise((done) => (answering ? answer(done) : held.push(done)))
      if (cmd === 'vpn_status') return Promise.resolve({ running: false, since: null, nodeId: null })
      return Promise.reject(`Command ${cmd} not found`)
    },
    on: () => () => {},
  }
})
const page = await context.newPage()
const cdp = await context.newCDPSession(page)
await cdp.send('Performance.enable')
const taskMs = async () => {
  const { metrics } = await cdp.send('Performance.getMetrics')
  return metrics.find((m) => m.name === 'TaskDuration').value * 1000
}
const settle = () => page.waitForTimeout(600)
const tileCount = () => page.evaluate(() => document.querySelectorAll('.grid .tile:not(.tile-leave-active)').length)

await page.goto(`${origin}/locations`)
await page.waitForFunction((n) => document.querySelectorAll('.grid .tile').length === n, count, { timeout: 120_000 })
await settle()

// One sweep: from the release of the held probes until every probed badge shows a figure.
const probed = Math.min(count, 500)
let before = await taskMs()
await page.evaluate(() => window.__bench.releaseProbes())
await page.waitForFunction((n) => [...document.querySelectorAll('.grid .tile .latency .label')].filter((l) => l.textContent.endsWith(' ms')).length >= n, probed, { timeout: 120_000, polling: 250 })
const sweep = (await taskMs()) - before
await page.evaluate(() => window.__bench.holdProbes())
await settle()

// Keystrokes that change the shown set: digits narrow it, Backspace widens it again.
const field = page.locator('input[placeholder="Найти локацию..."]')
await field.focus()
const keys = []
for (let i = 0; keys.length < keystrokes; i++) keys.push(...['1', '2', 'Backspace', 'Backspace', String((i % 9) + 1), 'Backspace'])
const perKey = []
let shownBefore = await tileCount()
for (const key of keys.slice(0, keystrokes)) {
  before = await taskMs()
  await page.keyboard.press(key)
  // Long enough for the tiles' 400 ms transitions to finish and clean up.
  await settle()
  const spent = (await taskMs()) - before
  const shown = await tileCount()
  if (shown !== shownBefore) perKey.push(spent)
  shownBefore = shown
}
await browser.close()
server.close()

if (perKey.length === 0) throw new Error('no keystroke changed the shown set')
const sorted = [...perKey].sort((a, b) => a - b)
const median = sorted[Math.floor(sorted.length / 2)]
console.log(`${count} locations, headless Chromium 350x650, host double with held probes (main-thread task time)`)
console.log(`search keystroke: median ${median.toFixed(0)} ms, max ${sorted[sorted.length - 1].toFixed(0)} ms over ${perKey.length} keystrokes`)
console.log(`latency sweep of ${probed}: ${sweep.toFixed(0)} ms`)
