import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useConnection } from '../../state/connection'
import type { ServerEntry } from '../../state/server-entry'
import { resetSharedStateForTests } from '../../state/shared'
import { installHostDouble, type HostDouble } from '../support/host-double'

function entry(id: number, name: string): ServerEntry {
  return { id, ip_address: `10.0.0.${id}`, server_name: `s${id}`, img_url: null, ping: null, flag: '🇩🇪', name, full_link: `vless://u@h${id}:443` }
}

let host: HostDouble
let alerts: string[]

beforeEach(() => {
  alerts = []
  window.alert = vi.fn((text?: unknown) => void alerts.push(String(text)))
  host = installHostDouble({ start_vpn: () => 'VPN Started', stop_vpn: () => 'VPN Stopped' })
})

afterEach(() => {
  host.remove()
  resetSharedStateForTests()
})

describe('connection store', () => {
  it('ignores connect without a record and disconnect while disconnected', async () => {
    const c = useConnection()
    await c.connect(null)
    await c.connect(undefined)
    await c.disconnect()
    expect(host.calls).toEqual([])
    expect([c.isConnected.value, c.selectedServer.value, c.isProcessing.value]).toEqual([false, null, false])
  })

  it('connects, holding the busy flag and the selection while start_vpn runs', async () => {
    const c = useConnection()
    const a = entry(1, 'Германия')
    host.handlers.start_vpn = () => {
      expect([c.isProcessing.value, c.selectedServer.value, c.isConnected.value]).toEqual([true, a, false])
      return 'VPN Started'
    }
    await c.connect(a)
    expect(host.calls).toEqual([{ cmd: 'start_vpn', args: { vlessLink: 'vless://u@h1:443' } }])
    expect([c.isConnected.value, c.selectedServer.value, c.isProcessing.value]).toEqual([true, a, false])
  })

  it('switching servers stops first, with both flags down for a moment', async () => {
    const c = useConnection()
    const [a, b] = [entry(1, 'A'), entry(2, 'B')]
    await c.connect(a)
    const seenAtStart: boolean[] = []
    host.handlers.start_vpn = () => {
      seenAtStart.push(c.isConnected.value)
      return 'VPN Started'
    }
    const states: string[] = []
    const origInvoke = window.cnHost!.invoke
    window.cnHost!.invoke = (cmd, args) => {
      states.push(`${cmd}:${c.isConnected.value}/${c.isProcessing.value}`)
      return origInvoke(cmd, args)
    }
    await c.connect(b)
    expect(host.calls.map((x) => x.cmd)).toEqual(['start_vpn', 'stop_vpn', 'start_vpn'])
    expect(host.calls[2].args).toEqual({ vlessLink: 'vless://u@h2:443' })
    expect(states).toEqual(['stop_vpn:true/true', 'start_vpn:false/true'])
    expect(seenAtStart).toEqual([false])
    expect([c.isConnected.value, c.selectedServer.value]).toEqual([true, b])
  })

  it('reconnects to the same server by stopping and starting again', async () => {
    const c = useConnection()
    const a = entry(1, 'A')
    await c.connect(a)
    await c.connect(a)
    expect(host.calls.map((x) => x.cmd)).toEqual(['start_vpn', 'stop_vpn', 'start_vpn'])
    expect(c.isConnected.value).toBe(true)
  })

  it('a failed start alerts with the host text and clears the selection', async () => {
    const c = useConnection()
    host.handlers.start_vpn = () => Promise.reject('Поддерживаются только vless:// ссылки')
    await c.connect(entry(1, 'A'))
    expect(alerts).toEqual(['Ошибка подключения:\nПоддерживаются только vless:// ссылки'])
    expect([c.isConnected.value, c.selectedServer.value, c.isProcessing.value]).toEqual([false, null, false])
  })

  it('the selection is cleared only after the alert is closed', async () => {
    const c = useConnection()
    host.handlers.start_vpn = () => Promise.reject('boom')
    const atAlert: unknown[] = []
    vi.mocked(window.alert).mockImplementation(() => atAlert.push(c.selectedServer.value?.name, c.isProcessing.value))
    await c.connect(entry(1, 'A'))
    expect(atAlert).toEqual(['A', true])
  })

  it('a failed stop alerts and stays connected; a later connect still starts', async () => {
    const c = useConnection()
    const [a, b] = [entry(1, 'A'), entry(2, 'B')]
    await c.connect(a)
    host.handlers.stop_vpn = () => Promise.reject('Command stop_vpn not allowed by ACL')
    await c.disconnect()
    expect(alerts).toEqual(['Ошибка выключения: Command stop_vpn not allowed by ACL'])
    expect([c.isConnected.value, c.selectedServer.value, c.isProcessing.value]).toEqual([true, a, false])

    host.handlers.start_vpn = () => Promise.reject('no')
    await c.connect(b)
    expect(host.calls.map((x) => x.cmd)).toEqual(['start_vpn', 'stop_vpn', 'stop_vpn', 'start_vpn'])
    // The stop failed, so the store still believes in the old tunnel.
    expect([c.isConnected.value, c.selectedServer.value]).toEqual([true, null])
  })

  it('a successful disconnect keeps the last selection', async () => {
    const c = useConnection()
    const a = entry(1, 'A')
    await c.connect(a)
    await c.disconnect()
    expect([c.isConnected.value, c.selectedServer.value, c.isProcessing.value]).toEqual([false, a, false])
  })

  it('outside the host the bridge is missing and connect shows a type error', async () => {
    host.remove()
    const c = useConnection()
    await c.connect(entry(1, 'A'))
    expect(alerts).toHaveLength(1)
    expect(alerts[0]).toMatch(/^Ошибка подключения:\nTypeError: /)
    expect(c.isConnected.value).toBe(false)
  })

  it('every caller sees the same state', async () => {
    await useConnection().connect(entry(3, 'C'))
    expect(useConnection().selectedServer.value?.name).toBe('C')
    expect(useConnection().isConnected.value).toBe(true)
  })
})
