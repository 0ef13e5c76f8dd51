import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useConnection, type Readiness } from '../../state/connection'
import { useNodes } from '../../state/nodes'
import { idleHostHandlers, installHostDouble, type HostDouble } from '../support/host-double'
import { captureAlerts, resetPage, serverEntry, setApiBase } from '../support/page-state'

/** A promise the test settles by hand, to hold a host answer. */
function held<T>() {
  let settle!: { resolve: (v: T) => void; reject: (e: unknown) => void }
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }))
  return { promise, ...settle }
}

const flush = () => new Promise((r) => setTimeout(r, 0))

let host: HostDouble
let alerts: string[]

beforeEach(() => {
  alerts = captureAlerts()
  setApiBase('http://127.0.0.1:8787/api')
  host = installHostDouble(idleHostHandlers())
})

afterEach(async () => {
  vi.useRealTimers()
  await resetPage(host)
})

const state = (c: ReturnType<typeof useConnection>) => [c.isConnected.value, c.selectedServer.value?.name ?? null, c.isProcessing.value]

describe('connection store', () => {
  it('ignores connect without a record and disconnect while disconnected', async () => {
    const c = useConnection()
    await c.connect(null)
    await c.connect(undefined)
    await c.disconnect()
    expect(host.calls).toEqual([])
    expect(state(c)).toEqual([false, null, false])
  })

  it('starts with the link and the node id, holding the busy flag and the selection meanwhile', async () => {
    const c = useConnection()
    const a = serverEntry(1, 'Германия')
    host.handlers.start_vpn = () => {
      expect(state(c)).toEqual([false, 'Германия', true])
      return 'VPN Started'
    }
    await c.connect(a)
    expect(host.calls[0]).toEqual({ cmd: 'start_vpn', args: { vlessLink: 'vless://u@h1:443', nodeId: 1 } })
    expect(state(c)).toEqual([true, 'Германия', false])
  })

  it('switching stops the old tunnel first, then starts the new one', async () => {
    const c = useConnection()
    await c.connect(serverEntry(1, 'A'))
    const phases: string[] = []
    const invoke = window.cnHost!.invoke
    window.cnHost!.invoke = (cmd, args) => {
      if (cmd !== 'tunnel_check') phases.push(`${cmd}:${c.isConnected.value}/${c.phase.value}`)
      return invoke(cmd, args)
    }
    await c.connect(serverEntry(2, 'B'))
    expect(phases).toEqual(['stop_vpn:true/stopping', 'start_vpn:false/starting'])
    expect(state(c)).toEqual([true, 'B', false])
  })

  // After a failed start the host is asked what runs; its answer is what shows.
  it.each([
    ['no tunnel left', () => ({ running: false, since: null, nodeId: null }), [false, null, false]],
    ['the old tunnel still up', () => ({ running: true, since: 1, nodeId: 1 }), [true, 'A', false]],
    ['a host that cannot tell', () => Promise.reject('Command vpn_status not found'), [true, null, false]],
  ])('a failed switch with %s', async (_n, status, expected) => {
    const c = useConnection()
    const a = serverEntry(1, 'A')
    useNodes().servers.value = [a, serverEntry(2, 'B')]
    await c.connect(c.selectedServer.value!)
    host.handlers.stop_vpn = () => Promise.reject('refused')
    host.handlers.start_vpn = () => Promise.reject('Поддерживаются только vless:// ссылки')
    host.handlers.vpn_status = status
    await c.connect(useNodes().servers.value[1])
    expect(alerts).toEqual(['Ошибка выключения: refused', 'Ошибка подключения:\nПоддерживаются только vless:// ссылки'])
    expect(state(c)).toEqual(expected)
  })

  it('the selection changes only after the alert is closed', async () => {
    const c = useConnection()
    host.handlers.start_vpn = () => Promise.reject('boom')
    const atAlert: unknown[] = []
    vi.mocked(window.alert).mockImplementation(() => void atAlert.push(c.selectedServer.value?.name, c.isProcessing.value))
    await c.connect(serverEntry(1, 'A'))
    expect(atAlert).toEqual(['A', true])
    expect(state(c)).toEqual([false, null, false])
  })

  it('a failed stop alerts and stays connected', async () => {
    const c = useConnection()
    await c.connect(serverEntry(1, 'A'))
    host.handlers.stop_vpn = () => Promise.reject('Command stop_vpn not allowed by ACL')
    await c.disconnect()
    expect(alerts).toEqual(['Ошибка выключения: Command stop_vpn not allowed by ACL'])
    expect(state(c)).toEqual([true, 'A', false])
  })

  it('a successful disconnect keeps the last selection', async () => {
    const c = useConnection()
    await c.connect(serverEntry(1, 'A'))
    await c.disconnect()
    expect(state(c)).toEqual([false, 'A', false])
  })

  it('outside the host the bridge is missing and connect shows a type error', async () => {
    host.remove()
    const c = useConnection()
    await c.connect(serverEntry(1, 'A'))
    expect(alerts).toHaveLength(1)
    expect(alerts[0]).toMatch(/^Ошибка подключения:\nTypeError: /)
    expect(c.isConnected.value).toBe(false)
    host = installHostDouble(idleHostHandlers())
  })
})

describe('a disconnect while a connect is on its way', () => {
  it('during the start: stop_vpn goes out at once and the late start changes nothing', async () => {
    const c = useConnection()
    const start = held<string>()
    host.handlers.start_vpn = () => start.promise
    const connecting = c.connect(serverEntry(1, 'A'))
    await flush()
    expect(c.phase.value).toBe('starting')
    const stopping = c.disconnect()
    expect(host.calls.map((x) => x.cmd)).toEqual(['start_vpn', 'stop_vpn'])
    await stopping
    start.resolve('VPN Started')
    await connecting
    expect(state(c)).toEqual([false, 'A', false])
    expect(alerts).toEqual([])
  })

  it('during the preparation: the attempt goes stale and the tunnel is stopped', async () => {
    const c = useConnection()
    await c.connect(serverEntry(1, 'A'))
    const ready = held<Readiness>()
    let wanted: () => boolean = () => true
    const connecting = c.connectTo(serverEntry(2, 'B'), (_e, stillWanted) => {
      wanted = stillWanted
      return ready.promise
    })
    expect(c.phase.value).toBe('preparing')
    await c.disconnect()
    expect(wanted()).toBe(false)
    // What the preparation hands over late is refused.
    ready.resolve({ link: 'vless://u@h2:443' })
    await connecting
    expect(host.calls.filter((x) => x.cmd !== 'tunnel_check').map((x) => x.cmd)).toEqual(['start_vpn', 'stop_vpn'])
    expect(state(c)).toEqual([false, 'B', false])
    expect(alerts).toEqual([])
  })

  it.each([
    ['a share link: started', { link: 'vless://u@h2:443' }, ['start_vpn'], [true, 'B', false], []],
    ['a failure: said, and nothing selected', { failure: 'Не удалось подключиться: x' }, ['vpn_status'], [false, null, false], ['Не удалось подключиться: x']],
  ] as const)('a press whose preparation gives %s', async (_n, readiness, calls, after, said) => {
    const c = useConnection()
    const b = serverEntry(2, 'B')
    delete b.full_link
    await c.connectTo(b, async () => readiness)
    expect(host.calls.filter((x) => x.cmd !== 'tunnel_check').map((x) => x.cmd)).toEqual(calls)
    expect(state(c)).toEqual(after)
    expect(alerts).toEqual(said)
    if ('link' in readiness) expect(host.calls[0].args).toEqual({ vlessLink: readiness.link, nodeId: 2 })
  })
})

describe('reconciling with the host at page load', () => {
  it.each([
    ['no tunnel', { running: false, since: null, nodeId: null }, true, [false, 'A', false]],
    ['a tunnel for a listed node', { running: true, since: 5, nodeId: 2 }, true, [true, 'B', false]],
    ['a node id sent back as text', { running: true, since: 5, nodeId: '2' }, true, [true, 'B', false]],
    ['a tunnel for a listed node, list not in yet', { running: true, since: 5, nodeId: 2 }, false, [true, 'B', false]],
    ['a tunnel for an unknown node', { running: true, since: 5, nodeId: 99 }, true, [true, null, false]],
    ['a tunnel the host names no node for', { running: true, since: 5, nodeId: null }, false, [true, null, false]],
  ])('%s', async (_n, status, listFirst, expected) => {
    host.handlers.vpn_status = () => status
    const c = useConnection()
    const nodes = useNodes()
    const list = [serverEntry(1, 'A'), serverEntry(2, 'B')]
    if (listFirst) nodes.servers.value = list
    await c.reconcile()
    if (!listFirst) nodes.servers.value = list
    expect(state(c)).toEqual(expected)
  })

  it('keeps its own account when the host cannot tell', async () => {
    host.remove()
    const c = useConnection()
    await c.reconcile()
    expect(state(c)).toEqual([false, null, false])
    host = installHostDouble(idleHostHandlers())
  })
})

describe('the core-lost event', () => {
  it('shows the host reason and leaves the store disconnected', async () => {
    const c = useConnection()
    await c.reconcile()
    expect(host.listeners('vpn_core_lost')).toBe(1)
    await c.connect(serverEntry(1, 'A'))
    host.emit('vpn_core_lost', { exitCode: 1, lines: ['panic: x'], reason: 'ядро завершилось с кодом 1' })
    expect(alerts).toEqual(['Соединение потеряно:\nядро завершилось с кодом 1'])
    expect(state(c)).toEqual([false, 'A', false])
    // A second reconcile does not listen twice.
    await c.reconcile()
    expect(host.listeners('vpn_core_lost')).toBe(1)
  })
  it('with the kill switch holding, says traffic is blocked and stays connected so a disconnect lifts it', async () => {
    const c = useConnection()
    await c.reconcile()
    await c.connect(serverEntry(1, 'A'))
    host.emit('vpn_core_lost', { exitCode: null, lines: [], reason: 'Ядро завершилось само', blocked: true })
    expect(alerts).toEqual([
      'Соединение потеряно:\nЯдро завершилось само\nТрафик заблокирован, пока вы не переподключитесь или не отключитесь',
    ])
    expect(state(c)).toEqual([true, 'A', false])
    await c.disconnect()
    expect(host.calls.map((call) => call.cmd)).toContain('stop_vpn')
    expect(state(c)).toEqual([false, 'A', false])
  })
})

describe('traffic checks', () => {
  it.each([
    ['http://127.0.0.1:8787/api', { host: '127.0.0.1', port: 8787 }],
    ['https://api.example.test/api/', { host: 'api.example.test', port: 443 }],
    ['http://[::1]:9000/api', { host: '::1', port: 9000 }],
    ['http://svc.example.test/api', { host: 'svc.example.test', port: 80 }],
  ])('apiBase %s is checked at %o', async (apiBase, target) => {
    setApiBase(apiBase)
    await useConnection().connect(serverEntry(1, 'A'))
    await flush()
    expect(host.calls.filter((x) => x.cmd === 'tunnel_check').map((x) => x.args)).toEqual([target])
  })

  it('warns while checks fail and clears when one gets through, every 30 s', async () => {
    vi.useFakeTimers()
    const c = useConnection()
    host.handlers.tunnel_check = () => Promise.reject('Timeout')
    await c.connect(serverEntry(1, 'A'))
    await vi.advanceTimersByTimeAsync(0)
    expect(c.noTraffic.value).toBe(true)
    host.handlers.tunnel_check = () => 30
    await vi.advanceTimersByTimeAsync(29_000)
    expect(c.noTraffic.value).toBe(true)
    await vi.advanceTimersByTimeAsync(1_000)
    expect(c.noTraffic.value).toBe(false)
    expect(host.calls.filter((x) => x.cmd === 'tunnel_check')).toHaveLength(2)
    // No alert, no reconnect: only the look changes.
    expect(alerts).toEqual([])
    expect(host.calls.filter((x) => x.cmd === 'start_vpn')).toHaveLength(1)

    await c.disconnect()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(host.calls.filter((x) => x.cmd === 'tunnel_check')).toHaveLength(2)
  })

  it('a host without the check never shows the warning', async () => {
    const c = useConnection()
    delete host.handlers.tunnel_check
    await c.connect(serverEntry(1, 'A'))
    await flush()
    expect(host.calls.some((x) => x.cmd === 'tunnel_check')).toBe(true)
    expect(c.noTraffic.value).toBe(false)
  })
})
