import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { NO_LAST_LOCATION_TEXT, followTrayRequests } from '../../screens/locations/tray-requests'
import { useConnection } from '../../state/connection'
import { useNodes } from '../../state/nodes'
import type { ServerEntry } from '../../state/server-entry'
import { idleHostHandlers, installHostDouble, type HostDouble } from '../support/host-double'

// The tray menu's connect and disconnect as the page carries them out.

function entry(id: number, name: string): ServerEntry {
  return { id, ip_address: `10.0.0.${id}`, server_name: `s${id}`, img_url: null, ping: null, flag: '🇩🇪', name, full_link: `vless://u@h${id}:443` }
}

let host: HostDouble
let alerts: string[]

beforeEach(() => {
  alerts = []
  window.alert = vi.fn((text?: unknown) => void alerts.push(String(text)))
  // An API address where every connection is refused.
  window.__CN_CONFIG__ = {
    public: { apiBase: 'http://127.0.0.1:1/api', webBase: '' },
    app: { baseURL: '/', buildId: 'x', buildAssetsDir: '/assets/', cdnURL: '' },
  }
  host = installHostDouble({ ...idleHostHandlers(), ping_server: () => 5 })
  followTrayRequests()
})

afterEach(async () => {
  host.handlers = idleHostHandlers()
  const c = useConnection()
  await c.disconnect()
  c.selectedServer.value = null
  useNodes().forgetNodes()
  host.remove()
})

describe('tray requests', () => {
  it('disconnect from the tray stops the tunnel as the disconnect bar does', async () => {
    const c = useConnection()
    const rome = entry(1, 'Рим')
    useNodes().servers.value = [rome]
    await c.connect(rome)
    host.calls.length = 0
    host.emit('tray_disconnect', null)
    await vi.waitFor(() => expect(c.isConnected.value).toBe(false))
    expect(host.calls.map((call) => call.cmd)).toEqual(['stop_vpn'])
  })

  it.each([
    ['nothing connected before', null, [entry(1, 'Рим')]],
    ['a last location the list no longer has', '9', [entry(1, 'Рим')]],
    ['no list loaded', '1', []],
  ])('connect with %s says so and starts nothing', async (_name, last, list) => {
    host.handlers.get_settings = () => ({ lan_bypass: true, last_location: last })
    useNodes().servers.value = list
    host.emit('tray_connect', null)
    await vi.waitFor(() => expect(alerts).toEqual([NO_LAST_LOCATION_TEXT]))
    expect(host.calls.map((call) => call.cmd)).toEqual(['get_settings'])
  })

  it('connect goes the tile way: probe, share link from the service, its failure shown', async () => {
    // The host keeps the last location that passed its check, as a number.
    host.handlers.get_settings = () => ({ lan_bypass: true, last_location: 7 })
    useNodes().servers.value = [entry(1, 'Рим'), entry(7, 'Берлин')]
    host.emit('tray_connect', null)
    await vi.waitFor(() => expect(alerts).toHaveLength(1), { timeout: 20_000 })
    expect(alerts[0]).toMatch(/^Не удалось подключиться: /)
    expect(host.calls.map((call) => call.cmd)).toContain('ping_server')
    expect(host.calls.map((call) => call.cmd)).not.toContain('start_vpn')
    expect(useConnection().selectedServer.value?.id ?? null).toBe(null)
  })
})
