// Main-thread time of the locations screen with a long node list, in
// headless Chromium: per search keystroke that changes the shown set, and
// per latency sweep (from the release of the probes to the last answer drawn). The
// service is a fixed list served beside the page; the desktop host is a
// double in the page (the real host is a GTK program), whose probes are held
// until the sweep is timed.
// The figure is the CPU time of the renderer's main thread (Linux schedstat),
// so a busy machine hardly moves it; Chromium's own task time, which is wall
// time and grows with the load, is printed beside it.
// Usage: node bench/locations.mjs [nodes] [keystrokes]   (needs a built dist)
import { existsSync, readFileSync } from 'node:fs'
import { readFile } from 'node:fs/promises'
import { loadavg } from 'node:os'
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
  // Host double: probes wait in `held` until the page's `releaseProbes` answers
  // them, each sweep with its own figure, so the page shows when it has drawn them all.
  const held = []
  let answering = false
  const answer = (done) =>
    setTimeout(() => {
      window.__bench.answered += 1
      done(window.__bench.figure)
    }, 1 + Math.random() * 5)
  window.__bench = {
    answered: 0,
    figure: 0,
    held: () => held.length,
    releaseProbes(figure) {
      window.__bench.figure = figure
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
const browserCdp = await browser.newBrowserCDPSession()
const wallMs = async () => {
  const { metrics } = await cdp.send('Performance.getMetrics')
  return metrics.find((m) => m.name === 'TaskDuration').value * 1000
}
// A renderer's main thread has the process's own id; the idle renderers add next to nothing.
if (!existsSync('/proc/self/schedstat')) throw new Error('needs Linux /proc/<pid>/task/<tid>/schedstat for thread CPU time')
let renderers = []
const cpuMs = () =>
  renderers.reduce((sum, pid) => sum + Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]) / 1e6, 0)
const spent = async (run) => {
  const [cpu, wall] = [cpuMs(), await wallMs()]
  await run()
  return { cpu: cpuMs() - cpu, wall: (await wallMs()) - wall }
}
const SETTLE_MS = 600
const settle = () => page.waitForTimeout(SETTLE_MS)
const tileCount = () =>
  page.evaluate(() => [...document.querySelectorAll('.grid .tile:not(.tile-leave-active)')].filter((t) => t.style.display !== 'none').length)

await page.goto(`${origin}/locations`)
await page.waitForFunction((n) => document.querySelectorAll('.grid .tile').length === n, count, { timeout: 120_000 })
const { processInfo } = await browserCdp.send('SystemInfo.getProcessInfo')
renderers = processInfo.filter((p) => p.type === 'renderer').map((p) => p.id)
await settle()
const load = loadavg()

// Sweeps, each from the release of the held probes until every probed badge
// shows that sweep's figure; the page's own timer starts the next one.
const probed = Math.min(count, 500)
const SWEEPS = 3
const sweeps = []
for (let round = 1; round <= SWEEPS; round++) {
  if (round > 1) {
    await page.evaluate(() => window.__bench.holdProbes())
    await page.waitForFunction(() => window.__bench.held() > 0, null, { timeout: 120_000, polling: 200 })
    await settle()
  }
  const figure = 10 + round * 7
  const answered = await page.evaluate(() => window.__bench.answered)
  sweeps.push(
    await spent(async () => {
      await page.evaluate((f) => window.__bench.releaseProbes(f), figure)
      // A cheap poll until the host double has answered them all, then a look at the badges.
      await page.waitForFunction((n) => window.__bench.answered >= n, answered + probed, { timeout: 120_000, polling: 100 })
      await page.waitForFunction(
        ([n, label]) => [...document.querySelectorAll('.grid .tile .latency .label')].filter((l) => l.textContent === label).length >= n,
        [probed, `${figure} ms`],
        { timeout: 120_000, polling: 50 },
      )
    }),
  )
}
await page.evaluate(() => window.__bench.holdProbes())
await settle()
// What the page costs at rest over one settle, for comparison with a keystroke.
const idle = await spent(settle)

// Keystrokes that change the shown set: digits narrow it, Backspace widens it again.
const field = page.locator('input[placeholder="Найти локацию..."]')
await field.focus()
const keys = []
for (let i = 0; keys.length < keystrokes; i++) keys.push(...['1', '2', 'Backspace', 'Backspace', String((i % 9) + 1), 'Backspace'])
const perKey = []
let shownBefore = await tileCount()
for (const key of keys.slice(0, keystrokes)) {
  const cost = await spent(async () => {
    await page.keyboard.press(key)
    // Long enough for the tiles' 400 ms transitions (short lists) to finish and clean up.
    await settle()
  })
  const shown = await tileCount()
  if (shown !== shownBefore) perKey.push(cost)
  shownBefore = shown
}
await browser.close()
server.close()

if (perKey.length === 0) throw new Error('no keystroke changed the shown set')
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const max = (xs) => Math.max(...xs)
const ms = (x) => `${x.toFixed(0)} ms`
const cpu = perKey.map((k) => k.cpu)
const wall = perKey.map((k) => k.wall)
console.log(`${count} locations, headless Chromium 350x650, host double with held probes`)
console.log(`load average ${load.map((l) => l.toFixed(2)).join(' ')}`)
console.log(`main-thread CPU, search keystroke: median ${ms(median(cpu))}, max ${ms(max(cpu))} over ${perKey.length} keystrokes; latency sweep of ${probed}: median ${ms(median(sweeps.map((w) => w.cpu)))}, max ${ms(max(sweeps.map((w) => w.cpu)))} over ${SWEEPS}; at rest ${ms(idle.cpu)} per ${SETTLE_MS} ms`)
console.log(`task wall time, search keystroke: median ${ms(median(wall))}, max ${ms(max(wall))}; latency sweep: median ${ms(median(sweeps.map((w) => w.wall)))}`)
