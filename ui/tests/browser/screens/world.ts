// Everything a screen test stands on: the real account service, the built UI
// served with its API base pointed at that service, Chromium, the host
// bridge double of the shared harness, and signed-in users.
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { afterAll, beforeAll, expect } from 'vitest'
import {
  defaultHostHandlers,
  distDir,
  launchBrowser,
  openPage,
  startStaticServer,
  type HostBridgeDouble,
  type StaticServer,
} from '../harness'
import { startAccountService, type AccountService, type NodeSeed, type ServiceOptions } from './account-service'

export type World = {
  service: AccountService
  server: StaticServer
  browser: Browser
  close(): Promise<void>
}

/** One world for the enclosing describe block: started before its tests, closed after them. */
export function sharedWorld(nodes: NodeSeed[], serviceOpts: ServiceOptions = {}): () => World {
  let world: World | undefined
  beforeAll(async () => {
    world = await startWorld(nodes, serviceOpts)
  }, 120_000)
  afterAll(async () => {
    await world?.close()
  })
  return () => {
    if (!world) throw new Error('the world is not started')
    return world
  }
}

export async function startWorld(nodes: NodeSeed[], serviceOpts: ServiceOptions = {}): Promise<World> {
  const service = await startAccountService(nodes, serviceOpts)
  let server: StaticServer | undefined
  try {
    server = await startStaticServer(distDir, { apiBase: service.apiBase })
    const browser = await launchBrowser()
    return {
      service,
      server,
      browser,
      async close() {
        await browser.close()
        await server!.close()
        await service.stop()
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

/** How the host double answers; a test may change it while the page runs. */
export type HostScript = {
  /** Latency answers by address; an address not listed answers 42. */
  ping?: Record<string, { ms?: number; error?: string; delayMs?: number; until?: Promise<unknown> }>
  /** Delay of a probe whose address is not listed. */
  pingDelayMs?: number
  /** `until`: the start answers only once the test settles it, however long the page takes to get there. */
  startVpn?: { error?: string; delayMs?: number; until?: Promise<unknown> }
  stopVpn?: { error?: string; delayMs?: number }
  /** The traffic check's answer; it gets through in 12 ms unless told otherwise. */
  tunnelCheck?: { error?: string; delayMs?: number }
}

/** The tunnel the host double holds; it outlives page loads, as the host's does. */
export type HeldTunnel = { running: boolean; since: number | null; nodeId: unknown }

type HostCall = HostBridgeDouble['calls'][number]

const sleep = (ms?: number) => new Promise((r) => setTimeout(r, ms ?? 0))

/** What the host double saw of the latency probes. */
export type ProbeStats = { inFlight: number; mostInFlight: number; addresses: Set<string> }

function scriptedHandlers(script: { current: HostScript }, held: HeldTunnel, probes: ProbeStats): HostBridgeDouble['handlers'] {
  // Like the host's tunnel lock: a start and a stop run one after the other,
  // in the order they were sent.
  let tunnelLock: Promise<unknown> = Promise.resolve()
  const inTurn = <T>(run: () => Promise<T>): Promise<T> => {
    const turn = tunnelLock.then(run)
    tunnelLock = turn.catch(() => undefined)
    return turn
  }
  return {
    ...defaultHostHandlers(),
    ping_server: async (args) => {
      const p = script.current.ping?.[String(args.ip)] ?? {}
      probes.addresses.add(String(args.ip))
      probes.inFlight += 1
      probes.mostInFlight = Math.max(probes.mostInFlight, probes.inFlight)
      try {
        await sleep(p.delayMs ?? script.current.pingDelayMs)
        await p.until
      } finally {
        probes.inFlight -= 1
      }
      return p.error ? { err: p.error } : { ok: p.ms ?? 42 }
    },
    // Like the host: a start replaces what runs, and a failed start leaves nothing running.
    start_vpn: (args) => inTurn(async () => {
      const s = script.current.startVpn ?? {}
      await sleep(s.delayMs)
      await s.until
      if (s.error) {
        Object.assign(held, { running: false, since: null, nodeId: null })
        return { err: s.error }
      }
      Object.assign(held, { running: true, since: Date.now(), nodeId: args.nodeId ?? null })
      return { ok: 'VPN Started' }
    }),
    stop_vpn: () => inTurn(async () => {
      const s = script.current.stopVpn ?? {}
      await sleep(s.delayMs)
      if (s.error) return { err: s.error }
      const was = held.running
      Object.assign(held, { running: false, since: null, nodeId: null })
      return { ok: was ? 'VPN Stopped' : 'Already stopped' }
    }),
    vpn_status: async () => ({ ok: { ...held } }),
    tunnel_check: async () => {
      const s = script.current.tunnelCheck ?? {}
      await sleep(s.delayMs)
      if (!held.running) return { err: 'VPN не запущен' }
      return s.error ? { err: s.error } : { ok: 12 }
    },
  }
}

export type Window = {
  context: BrowserContext
  page: Page
  /** The bridge double; null outside the host. */
  host: HostBridgeDouble | null
  /** Texts of every alert and confirmation, in order. */
  dialogs: string[]
  /** Alerts recorded with `alertsInPage`, across page loads. */
  alertsInPage(): Promise<string[]>
  /** The host double's calls so far (kept across page loads). */
  hostCalls(): Promise<HostCall[]>
  setHostScript(script: HostScript): Promise<void>
  /** What the host double's tunnel is doing now. */
  held: HeldTunnel
  probes: ProbeStats
  /** Sends the host's core-lost event, after dropping the tunnel as the host does. */
  loseCore(reason: string): Promise<void>
  close(): Promise<void>
}

export type WindowOptions = {
  token?: string
  zoom?: number
  host?: HostScript
  /** No command bridge at all, as in an ordinary browser. */
  outsideHost?: boolean
  /** Answer to confirmation dialogs; alerts are always closed. */
  confirm?: boolean
  /**
   * Record alerts inside the page instead of through the driver. A stand-in
   * for the web view's alert box, for the one case the driver cannot handle:
   * an alert raised while a page load started just before it is under way.
   */
  alertsInPage?: boolean
  /** Runs before the first load, e.g. to hold back a request the start sends at once. */
  beforeLoad?: (page: Page) => Promise<unknown>
}

/** A fresh 350×650 window (own local storage) with the host double in place. */
export async function openWindow(world: World, path: string, opts: WindowOptions = {}): Promise<Window> {
  const storage: Record<string, string> = {}
  if (opts.token) storage.vpn_token = opts.token
  if (opts.zoom) storage.app_zoom = String(opts.zoom)
  const script = { current: opts.host ?? {} }
  const held: HeldTunnel = { running: false, since: null, nodeId: null }
  const probes: ProbeStats = { inFlight: 0, mostInFlight: 0, addresses: new Set() }
  const { context, page, host } = await openPage(world.browser, world.server.origin, {
    storage,
    host: opts.outsideHost ? false : scriptedHandlers(script, held, probes),
  })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: world.server.origin })
  if (opts.alertsInPage) {
    await context.addInitScript(() => {
      window.alert = (text?: unknown) => {
        const seen = JSON.parse(sessionStorage.getItem('__alerts') ?? '[]') as string[]
        sessionStorage.setItem('__alerts', JSON.stringify([...seen, String(text)]))
      }
    })
  }
  const dialogs: string[] = []
  page.on('dialog', (d) => {
    dialogs.push(d.message())
    // A page that navigates away under its dialog takes the dialog with it.
    void (d.type() === 'confirm' && opts.confirm ? d.accept() : d.dismiss()).catch(() => undefined)
  })
  await opts.beforeLoad?.(page)
  await page.goto(world.server.origin + path)
  return {
    context,
    page,
    host,
    dialogs,
    alertsInPage: () => page.evaluate(() => JSON.parse(sessionStorage.getItem('__alerts') ?? '[]') as string[]),
    hostCalls: async () => host?.calls.slice() ?? [],
    setHostScript: async (next) => {
      script.current = next
    },
    held,
    probes,
    loseCore: async (reason) => {
      Object.assign(held, { running: false, since: null, nodeId: null })
      await host!.emit(page, 'vpn_core_lost', { exitCode: 1, lines: ['core: exit'], reason })
    },
    close: () => context.close(),
  }
}

/** The web site address the built UI carries. */
export function webBase(page: Page): Promise<string> {
  return page.evaluate(() => (window as unknown as { __CN_CONFIG__: { public: { webBase: string } } }).__CN_CONFIG__.public.webBase)
}

/** expect.poll with room for a page load, the service and the host double's delays. */
export function eventually<T>(fn: () => T | Promise<T>, opts: { timeout?: number; message?: string } = {}) {
  // An upper bound only: a loaded machine may take many seconds to get there.
  return expect.poll(fn, { timeout: 30_000, interval: 50, ...opts })
}
