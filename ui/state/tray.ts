import { ref } from 'vue'
import { callHost, onHostEvent } from './host'

/** Host events of the tray icon's menu and of the icon coming or going. */
export const TRAY_CONNECT_EVENT = 'tray_connect'
export const TRAY_DISCONNECT_EVENT = 'tray_disconnect'
export const TRAY_STATUS_EVENT = 'tray_status'

// Whether the host shows a tray icon now; false until it says so.
const trayAvailable = ref(false)

function readAvailable(answer: unknown): boolean {
  return (answer as { available?: unknown } | null)?.available === true
}

// The bridge whose tray status is listened to; one subscription per bridge.
let watchedBridge: unknown = null

/**
 * Whether a tray icon exists, kept current while the page lives. Outside the
 * host, or with a host that has no tray, it stays false.
 */
export function useTrayAvailable() {
  async function watchTray(): Promise<void> {
    if (globalThis.window?.cnHost && watchedBridge !== window.cnHost) {
      watchedBridge = window.cnHost
      onHostEvent(TRAY_STATUS_EVENT, (payload) => (trayAvailable.value = readAvailable(payload)))
    }
    try {
      trayAvailable.value = readAvailable(await callHost('tray_status'))
    } catch (error) {
      console.warn('Нет сведений о трее:', error)
      trayAvailable.value = false
    }
  }
  return { trayAvailable, watchTray }
}
