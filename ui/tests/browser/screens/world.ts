// Everything a screen test stands on: the real account service, the UI built
// against it, a static server for the build, Chromium, and a signed-in user.
import { execFile } from 'node:child_process'
import { expect } from 'vitest'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { promisify } from 'node:util'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { startAccountService, type AccountService, type NodeSeed } from './account-service'
import { hostDoubleInit, type HostCall, type HostScript } from './host-double'
import { launchChromium, serveBuild, type StaticServer } from './serving'

const UI_ROOT = resolve(__dirname, '../../..')
export const WINDOW = { width: 350, height: 650 }

export type World = {
  service: AccountService
  origin: string
  browser: Browser
  close(): Promise<void>
}

/** Builds the UI with its API base on the test service, as the shipped build does with its own. */
async function buildUi(apiBase: string, outDir: string): Promise<void> {
  await promisify(execFile)('npx', ['vite', 'build', '--logLevel', 'warn'], {
    cwd: UI_ROOT,
    env: { ...process.env, CN_API_BASE: apiBase, CN_WEB_BASE: 'https://corvane.test', CN_UI_OUT_DIR: outDir },
  })
}

export async function startWorld(nodes: NodeSeed[]): Promise<World> {
  const service = await startAccountService(nodes)
  const outDir = mkdtempSync(join(tmpdir(), 'cn-screens-ui-'))
  let server: StaticServer | undefined
  try {
    await buildUi(service.apiBase, outDir)
    server = await serveBuild(outDir)
    const browser = await launchChromium()
    return {
      service,
      origin: server.origin,
      browser,
      async close() {
        await browser.close()
        await server!.close()
        await service.stop()
        rmSync(outDir, { recursive: true, force: true })
      },
    }
  } catch (err) {
    await server?.close()
    await service.stop()
    throw err
  }
}

/** Signs a fresh address in through the service's own API and returns its token. */
export async function signInThroughApi(service: AccountService, email: string): Promise<string> {
  const post = (path: string, body: unknown) =>
    fetch(`${service.apiBase}${path}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    })
  const asked = await post('/auth/request-code', { email })
  if (!asked.ok) throw new Error(`request-code: ${asked.status}`)
  const code = await service.latestCode(email)
  const verified = await post('/auth/verify', { email, code })
  if (!verified.ok) throw new Error(`verify: ${verified.status}`)
  return ((await verified.json()) as { access_token: string }).access_token
}

export type Window = {
  context: BrowserContext
  page: Page
  /** Texts of every alert and confirmation, in order. */
  dialogs: string[]
  /** The host double's calls so far. */
  hostCalls(): Promise<HostCall[]>
  setHostScript(script: HostScript): Promise<void>
  close(): Promise<void>
}

export type WindowOptions = {
  token?: string
  zoom?: number
  host?: HostScript
  /** Answer to confirmation dialogs; alerts are always closed. */
  confirm?: boolean
}

/** A fresh 350×650 window (own local storage) with the host double in place. */
export async function openWindow(world: World, path: string, opts: WindowOptions = {}): Promise<Window> {
  const context = await world.browser.newContext({ viewport: WINDOW })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: world.origin })
  await context.addInitScript(hostDoubleInit(opts.host))
  // Storage is seeded once, on the first document, as a signed-in user's would be.
  await context.addInitScript(
    ({ token, zoom }) => {
      if (sessionStorage.getItem('__seeded')) return
      sessionStorage.setItem('__seeded', '1')
      if (token) localStorage.setItem('vpn_token', token)
      if (zoom) localStorage.setItem('app_zoom', String(zoom))
    },
    { token: opts.token, zoom: opts.zoom },
  )
  const page = await context.newPage()
  const dialogs: string[] = []
  page.on('dialog', (d) => {
    dialogs.push(d.message())
    // A page that navigates away under its alert takes the dialog with it.
    void (d.type() === 'confirm' && opts.confirm ? d.accept() : d.dismiss()).catch(() => undefined)
  })
  await page.goto(world.origin + path)
  return {
    context,
    page,
    dialogs,
    hostCalls: () => page.evaluate(() => (window as unknown as { __hostDouble: { calls: HostCall[] } }).__hostDouble.calls),
    setHostScript: (script) =>
      page.evaluate((s) => {
        ;(window as unknown as { __hostDouble: { script: HostScript } }).__hostDouble.script = s
      }, script),
    close: () => context.close(),
  }
}

/** expect.poll with room for a page load, the service and the host double's delays. */
export function eventually<T>(fn: () => T | Promise<T>, opts: { timeout?: number; message?: string } = {}) {
  return expect.poll(fn, { timeout: 8000, interval: 50, ...opts })
}
