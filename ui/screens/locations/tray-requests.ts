import { onHostEvent } from '../../state/host'
import { savedLastLocation } from '../../state/auto-connect'
import { useConnection } from '../../state/connection'
import { useNodes } from '../../state/nodes'
import { TRAY_CONNECT_EVENT, TRAY_DISCONNECT_EVENT } from '../../state/tray'
import { useConnectSteps } from './connect-steps'

/** Shown when the tray asks to connect and there is no location to go back to. */
export const NO_LAST_LOCATION_TEXT = 'Не удалось подключиться: нет последней локации'

/**
 * The tray menu's connect goes the way a press on the last location's tile
 * goes (probe, share link from the service, start, the same failures shown);
 * its disconnect is the disconnect bar's.
 */
export async function connectToLastLocation(): Promise<void> {
  // The same location auto-connect goes back to: one memory of it, the host's.
  const entry = useNodes().findNode(await savedLastLocation())
  if (!entry) {
    window.alert(NO_LAST_LOCATION_TEXT)
    return
  }
  await useConnectSteps().connectTo(entry)
}

let watchedBridge: unknown = null

/** Listens to the tray's menu for the life of the page; once per bridge. */
export function followTrayRequests(): void {
  if (!globalThis.window?.cnHost || watchedBridge === window.cnHost) return
  watchedBridge = window.cnHost
  onHostEvent(TRAY_CONNECT_EVENT, () => void connectToLastLocation())
  onHostEvent(TRAY_DISCONNECT_EVENT, () => void useConnection().disconnect())
}
