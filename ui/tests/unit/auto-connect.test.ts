import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  AUTO_CONNECT_FAILED,
  LOCATION_GONE_TEXT,
  autoConnectOnce,
  rememberCheckedLocations,
  resetAutoConnectForTests,
} from '../../state/auto-connect'
import { useConnection } from '../../state/connection'
import { useNodes } from '../../state/nodes'
import type { ServerEntry } from '../../state/server-entry'
import { idleHostHandlers, installHostDouble, type Handler, type HostDouble } from '../support/host-double'
import { captureAlerts, resetPage, serverEntry, setApiBase } from '../support/page-state'

// Auto-connect at start against the host double (the real host is a GTK
// program); the real window runs it in the host's window test.

let host: HostDouble
let alerts: string[]
let saved: Record<string, unknown>

/** The host double keeping settings in memory, as get_settings / set_settings answer them. */
function settingsHandlers(initial: Record<string, unknown>): Record<string, Handler> {
  saved = { lan_bypass: true, auto_connect: false, last_location: null, ...initial }
  return {
    get_settings: () => ({ ...saved }),
    set_settings: (args) => {
      Object.assign(saved, args.changes as object)
      return { ...saved }
    },
  }
}

/** The host double with these saved settings, and these commands answered otherwise. */
function hostWith(settings: Record<string, unknown>, handlers: Record<string, Handler> = {}): HostDouble {
  return installHostDouble({ ...idleHostHandlers(), ...settingsHandlers(settings), ...handlers })
}

/** Connects the way the locations screen does, without the service: the link is already known. */
async function connectTo(e: ServerEntry): Promise<void> {
  e.full_link = `vless://u@h${e.id}:443`
  await useConnection().connect(e)
}

beforeEach(() => {
  alerts = captureAlerts()
  setApiBase('http://127.0.0.1:8787/api')
  resetAutoConnectForTests()
  useNodes().servers.value = [serverEntry(1, 'Берлин', false), serverEntry(2, 'Рига', false)]
})

afterEach(() => resetPage(host))

const commands = () => host.calls.map((c) => c.cmd)

describe('auto-connect at start', () => {
  it.each([
    ['off', { auto_connect: false, last_location: 2 }],
    ['on, but nothing connected yet', { auto_connect: true, last_location: null }],
  ])('%s: nothing is started', async (_name, settings) => {
    host = hostWith(settings)
    await autoConnectOnce(connectTo)
    expect(commands()).toEqual(['get_settings'])
    expect(alerts).toEqual([])
  })

  it('a node that works: connected to the saved location once its check passes, and only once per page', async () => {
    host = hostWith({ auto_connect: true, last_location: 2 })
    await autoConnectOnce(connectTo)
    const c = useConnection()
    expect(c.isConnected.value).toBe(true)
    expect(c.selectedServer.value?.name).toBe('Рига')
    expect(host.calls.find((call) => call.cmd === 'start_vpn')?.args).toEqual({ vlessLink: 'vless://u@h2:443', nodeId: 2 })
    expect(commands()).toContain('tunnel_check')
    expect(commands()).not.toContain('stop_vpn')
    expect(alerts).toEqual([])
    await autoConnectOnce(connectTo)
    expect(commands().filter((cmd) => cmd === 'start_vpn')).toHaveLength(1)
  })

  it('a node whose tunnel carries nothing: stopped again (proxy off) and the page says why', async () => {
    host = hostWith({ auto_connect: true, last_location: 1 }, {
      tunnel_check: () => Promise.reject('Нет ответа через туннель за 5 с'),
    })
    await autoConnectOnce(connectTo)
    const c = useConnection()
    expect(c.isConnected.value).toBe(false)
    expect(commands().filter((cmd) => ['start_vpn', 'tunnel_check', 'stop_vpn'].includes(cmd))).toEqual([
      'start_vpn',
      'tunnel_check',
      'stop_vpn',
    ])
    expect(alerts).toEqual([AUTO_CONNECT_FAILED + 'Нет ответа через туннель за 5 с'])
  })

  it('a start the host refuses: the connect says why and nothing is left running', async () => {
    host = hostWith({ auto_connect: true, last_location: 1 }, {
      start_vpn: () => Promise.reject('Ядро завершилось при запуске (код 23)'),
    })
    await autoConnectOnce(connectTo)
    expect(useConnection().isConnected.value).toBe(false)
    expect(alerts).toEqual(['Ошибка подключения:\nЯдро завершилось при запуске (код 23)'])
    expect(commands()).not.toContain('tunnel_check')
  })

  it('a saved location no longer in the list: nothing is started and the page says so', async () => {
    host = hostWith({ auto_connect: true, last_location: 99 })
    await autoConnectOnce(connectTo)
    expect(commands()).toEqual(['get_settings'])
    expect(alerts).toEqual([AUTO_CONNECT_FAILED + LOCATION_GONE_TEXT])
  })

  it('a tunnel already running is left as it is', async () => {
    host = hostWith({ auto_connect: true, last_location: 2 }, {
      vpn_status: () => ({ running: true, since: 1, nodeId: 1 }),
    })
    await useConnection().reconcile()
    await autoConnectOnce(connectTo)
    expect(commands()).not.toContain('start_vpn')
    expect(useConnection().selectedServer.value?.name).toBe('Берлин')
  })
})

describe('the last location', () => {
  it.each([
    ['remembered when the check passes', () => 12, 2],
    ['kept as it was when the check fails', () => Promise.reject('Нет связи через туннель'), 1],
  ])('%s', async (_name, check, expected) => {
    host = hostWith({ last_location: 1 }, { tunnel_check: check })
    rememberCheckedLocations()
    await connectTo(useNodes().servers.value[1])
    await vi.waitFor(() => expect(commands()).toContain('tunnel_check'))
    await new Promise((r) => setTimeout(r, 0))
    expect(saved.last_location).toBe(expected)
  })
})
