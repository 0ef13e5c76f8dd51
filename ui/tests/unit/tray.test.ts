import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { NO_LAST_LOCATION_TEXT, followTrayRequests } from '../../screens/locations/tray-requests'
import { useConnection } from '../../state/connection'
import { useNodes } from '../../state/nodes'
import { idleHostHandlers, installHostDouble, type HostDouble } from '../support/host-double'
import { captureAlerts, resetPage, serverEntry, setApiBase } from '../support/page-state'

// The tray menu's connect and disconnect as the page carries them out.

let host: HostDouble
let alerts: string[]

beforeEach(() => {
  alerts = captureAlerts()
  // An API address where every connection is refused.
  setApiBase('http://127.0.0.1:1/api')
  host = installHostDouble({ ...idleHostHandlers(), ping_server: () => 5 })
  followTrayRequests()
})

afterEach(() => resetPage(host))

describe('tray requests', () => {
  it('disconnect from the tray stops the tunnel as the disconnect bar does', async () => {
    const c = useConnection()
    const rome = serverEntry(1, 'Рим')
    useNodes().servers.value = [rome]
    await c.connect(rome)
    host.calls.length = 0
    host.emit('tray_disconnect', null)
    await vi.waitFor(() => expect(c.isConnected.value).toBe(false))
    expect(host.calls.map((call) => call.cmd)).toEqual(['stop_vpn'])
  })

  it.each([
    ['nothing connected before', null, [serverEntry(1, 'Рим')]],
    ['a last location the list no longer has', '9', [serverEntry(1, 'Рим')]],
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
    useNodes().servers.value = [serverEntry(1, 'Рим'), serverEntry(7, 'Берлин')]
    host.emit('tray_connect', null)
    await vi.waitFor(() => expect(alerts).toHaveLength(1), { timeout: 20_000 })
    expect(alerts[0]).toMatch(/^Не удалось подключиться: /)
    expect(host.calls.map((call) => call.cmd)).toContain('ping_server')
    expect(host.calls.map((call) => call.cmd)).not.toContain('start_vpn')
    expect(useConnection().selectedServer.value?.id ?? null).toBe(null)
  })
})
