import { computed, ref, watch } from 'vue'
import { callHost, CORE_LOST_EVENT, onHostEvent, readVpnStatus, type CoreLost, type VpnStatus } from './host'
import { useNodes } from './nodes'
import type { ServerEntry } from './server-entry'
import { checkTraffic, repeatChecks, type TrafficAnswer } from './traffic'

/**
 * What the store is doing: getting a node ready (probe, share link), asking
 * the host to start or to stop. Only a stop keeps the disconnect bar
 * disabled; any other step can be abandoned by a disconnect.
 */
export type Phase = 'idle' | 'preparing' | 'starting' | 'stopping'

/** What getting a node ready gave: its share link, or the line that says why not. */
export type Readiness = { link: string } | { failure: string }
/**
 * Gets a node ready to start; `wanted` turns false once the attempt is
 * abandoned, and then null may be returned at once.
 */
export type Prepare = (entry: ServerEntry, wanted: () => boolean) => Promise<Readiness | null>

const isConnected = ref(false)
const selectedServer = ref<ServerEntry | null>(null)
const phase = ref<Phase>('idle')
const isProcessing = computed(() => phase.value !== 'idle')
// The last traffic check got nothing through.
const checkFailed = ref(false)
/** Connected and at rest, but nothing gets through: the one warning every view shows. */
const noTraffic = computed(() => isConnected.value && !isProcessing.value && checkFailed.value)
// The latest traffic check's answer since the tunnel came up; null until one is in.
const trafficAnswer = ref<TrafficAnswer | null>(null)

// Each connect gets a number; a disconnect or a newer connect makes the
// older number stale, and a stale attempt changes nothing when its answer
// comes back.
let attempt = 0
// The node the host says its tunnel was started for, until the list is in.
let runningNodeId: ServerEntry['id'] | null = null
// The record of the last start that succeeded, for a host that names no node.
let startedServer: ServerEntry | null = null
let stopChecks: (() => void) | null = null

const nodes = useNodes()

// Once the node list is in: the running tunnel's node, or else the first one.
watch(
  nodes.servers,
  (list) => {
    if (isConnected.value && runningNodeId !== null) {
      selectedServer.value = nodes.findNode(runningNodeId)
    } else if (!isConnected.value && selectedServer.value === null && list.length > 0) {
      selectedServer.value = list[0]
    }
  },
  { flush: 'sync' },
)

watch(
  isConnected,
  (connected) => {
    stopChecks?.()
    stopChecks = null
    checkFailed.value = false
    trafficAnswer.value = null
    if (connected) stopChecks = repeatChecks(checkTraffic, onTrafficAnswer)
  },
  { flush: 'sync' },
)

function onTrafficAnswer(answer: TrafficAnswer): void {
  if (!isConnected.value) return
  trafficAnswer.value = answer
  if (answer === 'unknown') return
  checkFailed.value = answer === 'none'
}

async function askStatus(): Promise<VpnStatus | null> {
  try {
    return readVpnStatus(await callHost('vpn_status'))
  } catch (err) {
    // Outside the host, or a host that cannot tell: keep the UI's own account.
    console.warn('Состояние туннеля неизвестно:', err)
    return null
  }
}

/** Shows what the host says runs. */
function adopt(status: VpnStatus): void {
  if (!status.running) {
    markStopped()
    return
  }
  runningNodeId = status.nodeId
  const match = status.nodeId === null ? startedServer : nodes.findNode(status.nodeId)
  isConnected.value = true
  if (match || nodes.servers.value.length > 0) selectedServer.value = match
}

/** Nothing of ours runs any more. */
function markStopped(): void {
  isConnected.value = false
  runningNodeId = null
  startedServer = null
}

/** The line added when the kill switch holds after a loss. */
export const BLOCKED_LINE = 'Трафик заблокирован, пока вы не переподключитесь или не отключитесь'

function onCoreLost(payload: CoreLost): void {
  const reason = typeof payload?.reason === 'string' ? payload.reason : ''
  if (payload?.blocked === true) {
    // The host still holds the session: it stays "connected" so that a
    // disconnect (or a new connect) lifts the block.
    window.alert(`Соединение потеряно:\n${reason}\n${BLOCKED_LINE}`)
    return
  }
  markStopped()
  window.alert(`Соединение потеряно:\n${reason}`)
}

// The bridge whose core-lost event is listened to; one subscription per bridge.
let watchedBridge: unknown = null

/** The UI's account of the tunnel, kept in line with what the host runs. */
export function useConnection() {
  /** Asks the host what runs and shows that; the page calls it once when it loads. */
  async function reconcile(): Promise<void> {
    if (globalThis.window?.cnHost && watchedBridge !== window.cnHost) {
      watchedBridge = window.cnHost
      onHostEvent<CoreLost>(CORE_LOST_EVENT, onCoreLost)
    }
    const before = attempt
    const status = await askStatus()
    // The user started or stopped something meanwhile: that is newer.
    if (status && before === attempt && phase.value === 'idle') adopt(status)
  }

  /** Selects the entry and marks it as on its way; returns the attempt's number. */
  function beginConnect(entry: ServerEntry): number {
    selectedServer.value = entry
    phase.value = 'preparing'
    return ++attempt
  }

  const isCurrent = (n: number) => n === attempt

  /**
   * After a failed attempt: what really runs is asked of the host, so a
   * tunnel that stayed up stays selected and connected.
   */
  async function settleFailed(n: number): Promise<void> {
    if (!isCurrent(n)) return
    const status = await askStatus()
    if (!isCurrent(n)) return
    if (status) {
      adopt(status)
      if (!status.running) selectedServer.value = null
    } else {
      selectedServer.value = null
    }
    phase.value = 'idle'
  }

  /** Stops the tunnel, abandoning any connect in progress. Never throws. */
  async function disconnect(): Promise<void> {
    if (!isConnected.value && phase.value === 'idle') return
    const n = ++attempt
    phase.value = 'stopping'
    try {
      await callHost('stop_vpn')
      if (isCurrent(n)) markStopped()
    } catch (e) {
      window.alert(`Ошибка выключения: ${e}`)
    } finally {
      if (isCurrent(n)) phase.value = 'idle'
    }
  }

  /**
   * Starts the tunnel for the record within attempt `n`, stopping a running
   * one first. Failures are shown and end here.
   */
  async function start(server: ServerEntry, n: number): Promise<void> {
    if (!isCurrent(n)) return
    selectedServer.value = server
    if (isConnected.value) {
      phase.value = 'stopping'
      try {
        await callHost('stop_vpn')
        if (isCurrent(n)) markStopped()
      } catch (e) {
        window.alert(`Ошибка выключения: ${e}`)
      }
      if (!isCurrent(n)) return
    }
    phase.value = 'starting'
    try {
      await callHost('start_vpn', { vlessLink: server.full_link, nodeId: server.id })
      if (!isCurrent(n)) return
      startedServer = server
      runningNodeId = server.id
      isConnected.value = true
      phase.value = 'idle'
    } catch (e) {
      if (!isCurrent(n)) return
      window.alert(`Ошибка подключения:\n${e}`)
      await settleFailed(n)
    }
  }

  /** Starts the tunnel for a record that already holds its share link. */
  async function connect(server?: ServerEntry | null): Promise<void> {
    if (server) await start(server, beginConnect(server))
  }

  /**
   * The user's press on a node: selects it at once, lets `prepare` get it
   * ready (probe, share link), then starts it. A disconnect or another
   * connect meanwhile abandons this one, and its late answers change nothing.
   */
  async function connectTo(entry: ServerEntry, prepare: Prepare): Promise<void> {
    console.log(`Подключение к ${entry.name} (${entry.ip_address})`)
    if (isProcessing.value) {
      console.warn('Подключение уже выполняется')
      return
    }
    if (isConnected.value && selectedServer.value?.id === entry.id) {
      console.warn('Этот сервер уже подключён')
      return
    }
    // Selected and busy before the preparation, so the tile and the badge follow at once.
    const n = beginConnect(entry)
    const ready = await prepare(entry, () => isCurrent(n))
    if (ready === null || !isCurrent(n)) return
    if ('link' in ready) {
      entry.full_link = ready.link
      console.log('Передаём сервер хранилищу подключения')
      await start(entry, n)
      console.log('Подключение завершено')
      return
    }
    await settleFailed(n)
    window.alert(ready.failure)
  }

  return {
    isConnected,
    selectedServer,
    isProcessing,
    phase,
    noTraffic,
    trafficAnswer,
    connect,
    connectTo,
    disconnect,
    reconcile,
  }
}
