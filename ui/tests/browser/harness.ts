// Shared harness of the browser tests: a static server that answers like the
// host's content lookup, headless Chromium, a test double of the host bridge,
// and screenshots.
import { createHash } from 'node:crypto'
import { existsSync } from 'node:fs'
import { mkdir, readFile } from 'node:fs/promises'
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http'
import { createServer as createTcpServer, type AddressInfo, type Server as TcpServer } from 'node:net'
import { extname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core'

const uiDir = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..')

/** Folder of the built UI: CN_UI_DIST, else ui/dist (npm run build). */
export const distDir = process.env.CN_UI_DIST ?? join(uiDir, 'dist')
/** Where screenshots go: CN_UI_SCREENSHOTS, else ui/test-results. */
export const screenshotDir = process.env.CN_UI_SCREENSHOTS ?? join(uiDir, 'test-results')

export const VIEWPORT = { width: 350, height: 650 }

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.mp4': 'video/mp4',
  '.woff2': 'font/woff2',
  '.ico': 'image/x-icon',
}

/**
 * The content security policy the desktop host serves the UI under: only the
 * page's own files, its one inline configuration script (by hash), and the
 * API's origin. The video is fetched from the page's own origin, hence
 * 'self' among the connect sources.
 */
export function contentSecurityPolicy(html: string, apiBase: string): string {
  const hashes = Array.from(html.matchAll(/<script>([\s\S]*?)<\/script>/g), (m) =>
    `'sha256-${createHash('sha256').update(m[1], 'utf8').digest('base64')}'`,
  )
  let api = ''
  try {
    api = new URL(apiBase).origin
  } catch {
    // no usable API address: nothing beyond the page's own origin
  }
  return [
    "default-src 'self'",
    `script-src 'self' ${hashes.join(' ')}`.trim(),
    `connect-src 'self' ${api}`.trim(),
    `img-src 'self' ${api} data: blob:`.replace(/ +/g, ' '),
    "media-src 'self' blob:",
    "frame-src 'none'",
    "object-src 'none'",
    "base-uri 'none'",
  ].join('; ')
}

/** Every content security policy violation any page reported, as "page: directive blocked uri". */
export const cspViolations: string[] = []

export interface StaticServer {
  origin: string
  /** Paths asked for, in order. */
  requests: string[]
  close(): Promise<void>
}

/** The candidate files for a request path, in the host's order of lookup. */
export function lookupCandidates(urlPath: string): string[] {
  let path = urlPath.endsWith('/') ? urlPath.slice(0, -1) : urlPath
  try {
    path = decodeURIComponent(path)
  } catch {
    // the host replaces bad bytes; an undecodable path simply finds no file
  }
  const name = path === '' ? 'index.html' : path.slice(1)
  return [name, `${name}.html`, `${name}/index.html`, 'index.html']
}

export interface StaticServerOptions {
  /**
   * Points the shells' apiBase here instead of the built value (a deployment
   * setting). Without it the API is an address of the test's own where every
   * connection fails, never the built one, which is a fixed loopback port that
   * whatever else runs on this machine may be serving.
   */
  apiBase?: string
  /** Answers these paths with status 500 instead, to break the UI on purpose. */
  failPath?: (path: string) => boolean
}

/** Serves the built UI with the host's lookup: every path gets an answer. */
export async function startStaticServer(root = distDir, opts: StaticServerOptions = {}): Promise<StaticServer> {
  if (!existsSync(join(root, 'index.html'))) {
    throw new Error(`no built UI in ${root}: run "npm run build" or set CN_UI_DIST`)
  }
  let noApi: TcpServer | undefined
  let apiBase = opts.apiBase
  if (apiBase === undefined) {
    noApi = createTcpServer((socket) => socket.destroy())
    await new Promise<void>((done) => noApi!.listen(0, '127.0.0.1', done))
    apiBase = `http://127.0.0.1:${(noApi.address() as AddressInfo).port}/api`
  }
  const requests: string[] = []
  const server = createServer(async (req: IncomingMessage, res: ServerResponse) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname
    requests.push(path)
    if (opts.failPath?.(path)) return void res.writeHead(500).end()
    for (const candidate of lookupCandidates(path)) {
      const file = resolve(root, candidate)
      if (!file.startsWith(root)) continue
      try {
        let body: Buffer | string = await readFile(file)
        const headers: Record<string, string> = { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' }
        if (file.endsWith('.html')) {
          body = body.toString('utf8').replace(/"apiBase":"[^"]*"/, `"apiBase":${JSON.stringify(apiBase)}`)
          headers['Content-Security-Policy'] = contentSecurityPolicy(body, apiBase!)
        }
        res.writeHead(200, headers)
        res.end(body)
        return
      } catch {
        // next candidate
      }
    }
    res.writeHead(404).end()
  })
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    requests,
    close: async () => {
      const closed = new Promise<void>((done) => server.close(() => done()))
      // A browser still open keeps its connections; waiting for it to drop
      // them could outlast the test.
      server.closeAllConnections()
      await closed
      await new Promise<void>((done) => (noApi ? noApi.close(() => done()) : done()))
    },
  }
}

/** Debian's Chromium, headless, quiet. Playwright gives it a fresh profile. */
export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
    ],
  })
}

/** What a host command answers: a value, or a plain-text failure. */
export type HostAnswer = { ok: unknown } | { err: string }
export type HostHandler = (args: Record<string, unknown>) => HostAnswer | Promise<HostAnswer>

export interface HostBridgeDouble {
  calls: { cmd: string; args: Record<string, unknown> }[]
  handlers: Record<string, HostHandler>
  /** Sends a host event to the listeners of `page`, as the host's event channel does. */
  emit(page: Page, event: string, payload: unknown): Promise<void>
}

/** The commands every page gets unless a test says otherwise. */
export function defaultHostHandlers(): Record<string, HostHandler> {
  return {
    'app.version': () => ({ ok: '0.1.0' }),
    'window.start_dragging': () => ({ ok: null }),
    'window.toggle_maximize': () => ({ ok: null }),
    'opener.open_url': () => ({ ok: null }),
    start_vpn: () => ({ ok: 'VPN Started' }),
    stop_vpn: () => ({ ok: 'VPN Stopped' }),
    ping_server: () => ({ ok: 42 }),
    vpn_status: () => ({ ok: { running: false, since: null, nodeId: null } }),
    tunnel_check: () => ({ ok: 12 }),
    get_settings: () => ({ ok: { lan_bypass: true } }),
    set_settings: (args) => ({ ok: { lan_bypass: true, ...(args.changes as object) } }),
  }
}

/**
 * Test double of the desktop host's command bridge: installs window.cnHost
 * before any page script runs and answers each command from a handler in
 * this process. The real bridge is the GTK host's, which a browser lacks.
 * Unknown commands fail like the real one: "Command <name> not found".
 */
export async function installHostBridgeDouble(
  context: BrowserContext,
  handlers: Record<string, HostHandler> = defaultHostHandlers(),
): Promise<HostBridgeDouble> {
  const double: HostBridgeDouble = {
    calls: [],
    handlers,
    emit: (page, event, payload) =>
      page.evaluate(
        ([e, p]) => (window as unknown as { __cnHostEmit: (e: string, p: unknown) => void }).__cnHostEmit(e, p),
        [event, payload] as const,
      ),
  }
  await context.exposeBinding('__cnHostDouble', async (_source, cmd: string, args: Record<string, unknown>) => {
    double.calls.push({ cmd, args })
    const handler = double.handlers[cmd]
    if (!handler) return { err: `Command ${cmd} not found` }
    return handler(args)
  })
  await context.addInitScript(() => {
    const w = window as unknown as {
      cnHost: unknown
      __cnHostDouble: (cmd: string, args: unknown) => Promise<{ ok?: unknown; err?: string }>
      __cnHostEmit: (event: string, payload: unknown) => void
    }
    const listeners = new Map<string, Set<(payload: unknown) => void>>()
    w.__cnHostEmit = (event, payload) => listeners.get(event)?.forEach((cb) => cb(payload))
    w.cnHost = Object.freeze({
      invoke: async (cmd: string, args: unknown) => {
        const answer = await w.__cnHostDouble(cmd, args ?? {})
        // The real bridge rejects with the plain error text.
        if (answer.err !== undefined) throw answer.err
        return answer.ok
      },
      on: (event: string, callback: (payload: unknown) => void) => {
        const set = listeners.get(event) ?? new Set()
        listeners.set(event, set)
        set.add(callback)
        return () => void set.delete(callback)
      },
    })
  })
  return double
}

export interface OpenPageOptions {
  /** Local storage of the UI's origin before the page loads. */
  storage?: Record<string, string>
  /** Host commands; false for no bridge at all (an ordinary browser). */
  host?: Record<string, HostHandler> | false
}

export interface OpenedPage {
  context: BrowserContext
  page: Page
  host: HostBridgeDouble | null
  /** Console lines of the page, as "type: text". */
  console: string[]
}

/** A fresh context (own storage) with a 350×650 page. */
export async function openPage(browser: Browser, origin: string, opts: OpenPageOptions = {}): Promise<OpenedPage> {
  const context = await browser.newContext({
    viewport: VIEWPORT,
    deviceScaleFactor: 1,
    storageState: opts.storage
      ? {
          cookies: [],
          origins: [{ origin, localStorage: Object.entries(opts.storage).map(([name, value]) => ({ name, value })) }],
        }
      : undefined,
  })
  await context.exposeBinding('__cnCspViolation', (source, text: string) => {
    cspViolations.push(`${source.page?.url() ?? '?'}: ${text}`)
  })
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      const report = (window as unknown as { __cnCspViolation: (t: string) => void }).__cnCspViolation
      void report(`${e.effectiveDirective} blocked ${e.blockedURI || '(inline)'} at ${e.sourceFile}:${e.lineNumber}`)
    })
  })
  const host = opts.host === false ? null : await installHostBridgeDouble(context, opts.host ?? defaultHostHandlers())
  const page = await context.newPage()
  const lines: string[] = []
  page.on('console', (m) => lines.push(`${m.type()}: ${m.text()}`))
  page.on('pageerror', (e) => lines.push(`pageerror: ${e.message}`))
  return { context, page, host, console: lines }
}

/** Loads a path and waits until a frame or an error page is on screen. */
export async function visit(page: Page, origin: string, path: string): Promise<void> {
  await page.goto(origin + path)
  await page.waitForSelector('[data-frame], [data-error-status]')
}

/** Saves a PNG of the page under the screenshot folder. */
export async function screenshot(page: Page, name: string): Promise<string> {
  await mkdir(screenshotDir, { recursive: true })
  const path = join(screenshotDir, `${name}.png`)
  await page.screenshot({ path, animations: 'disabled' })
  return path
}
