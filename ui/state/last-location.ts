import { watch } from 'vue'
import { useConnection } from './connection'
import type { ServerEntry } from './server-entry'

/** Local storage key of the last location a connect succeeded for. */
export const LAST_LOCATION_KEY = 'last_location'

/** The id of the last location connected to, as stored (ids are compared as text). */
export function lastLocationId(): string | null {
  try {
    return localStorage.getItem(LAST_LOCATION_KEY)
  } catch {
    return null
  }
}

function remember(id: ServerEntry['id']): void {
  try {
    localStorage.setItem(LAST_LOCATION_KEY, String(id))
  } catch (error) {
    console.warn('Последняя локация не сохранена:', error)
  }
}

let following = false

/** From now on each location the tunnel connects to is remembered. */
export function rememberLastLocation(): void {
  if (following) return
  following = true
  const { isConnected, selectedServer } = useConnection()
  watch(
    [isConnected, selectedServer],
    ([connected, server]) => {
      if (connected && server) remember(server.id)
    },
    { flush: 'sync' },
  )
}
