import { watch } from 'vue'
import { useConnection } from './connection'
import { callHost } from './host'
import { useNodes } from './nodes'
import type { ServerEntry } from './server-entry'
import { lastTrafficFailure, type TrafficAnswer } from './traffic'

export const AUTO_CONNECT_FAILED = 'Автоподключение не удалось:\n'
export const LOCATION_GONE_TEXT = 'сохранённой локации больше нет в списке'
export const NO_CHECK_TEXT = 'связь через туннель проверить нечем'

type NodeId = ServerEntry['id']

function isNodeId(value: unknown): value is NodeId {
  return (typeof value === 'number' && Number.isInteger(value)) || (typeof value === 'string' && value !== '')
}

/** The first traffic check's answer for the tunnel that is up now. */
function firstTrafficAnswer(): Promise<TrafficAnswer> {
  const { trafficAnswer, isConnected } = useConnection()
  return new Promise((resolve) => {
    const stop = watch(
      [trafficAnswer, isConnected],
      ([answer, connected]) => {
        if (answer === null && connected) return
        queueMicrotask(() => stop())
        resolve(answer ?? 'none')
      },
      { immediate: true },
    )
  })
}

let following = false

/**
 * Remembers, in the host's settings, every location whose tunnel check
 * passed: that is the one auto-connect goes back to.
 */
export function rememberCheckedLocations(): void {
  if (following) return
  following = true
  const { trafficAnswer, selectedServer, isConnected } = useConnection()
  watch(trafficAnswer, (answer) => {
    const id = selectedServer.value?.id
    if (answer !== 'flows' || !isConnected.value || id === undefined) return
    callHost('set_settings', { changes: { last_location: id } }).catch((err) =>
      console.warn('Последняя локация не сохранена:', err),
    )
  })
}

/** The last location whose tunnel check passed, as the host keeps it; null when none or unknown. */
export async function savedLastLocation(): Promise<NodeId | null> {
  try {
    const settings = ((await callHost('get_settings')) ?? {}) as Record<string, unknown>
    return isNodeId(settings.last_location) ? settings.last_location : null
  } catch (err) {
    console.warn('Настройки недоступны:', err)
    return null
  }
}

let tried = false

/**
 * Once per page, after the node list is in: with auto-connect on, connects
 * to the last checked location. It counts only when the tunnel check passes;
 * otherwise the tunnel is stopped (and with it the proxy) and the page says
 * why. A connect that fails says why itself and leaves no proxy on.
 */
export async function autoConnectOnce(connectTo: (entry: ServerEntry) => Promise<void>): Promise<void> {
  if (tried) return
  tried = true
  let settings: Record<string, unknown>
  try {
    settings = ((await callHost('get_settings')) ?? {}) as Record<string, unknown>
  } catch (err) {
    console.warn('Настройки недоступны, автоподключения нет:', err)
    return
  }
  const last = settings.last_location
  if (settings.auto_connect !== true || !isNodeId(last)) return
  const { isConnected, isProcessing, selectedServer, disconnect } = useConnection()
  // A tunnel still running from before, or the user already choosing.
  if (isConnected.value || isProcessing.value) return
  const entry = useNodes().findNode(last)
  if (!entry) {
    window.alert(AUTO_CONNECT_FAILED + LOCATION_GONE_TEXT)
    return
  }
  console.log(`Автоподключение к ${entry.name}`)
  await connectTo(entry)
  if (!isConnected.value || String(selectedServer.value?.id) !== String(entry.id)) return
  const answer = await firstTrafficAnswer()
  if (answer === 'flows') return
  // The user may have moved on meanwhile: only our own tunnel is taken down.
  if (!isConnected.value || String(selectedServer.value?.id) !== String(entry.id)) return
  await disconnect()
  window.alert(AUTO_CONNECT_FAILED + (answer === 'none' ? lastTrafficFailure() : NO_CHECK_TEXT))
}

/** For tests: the page's one try is given back. */
export function resetAutoConnectForTests(): void {
  tried = false
}
