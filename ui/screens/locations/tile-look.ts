// What a location tile shows for an entry's latency and connection state.
import { NO_TRAFFIC } from '../../state/traffic'

export type Ping = number | 'Err' | null
export type Colour = 'green' | 'yellow' | 'red' | 'purple' | 'amber'

export type LatencyBadge = { dot: Colour; ring: boolean; label: string }

export function latencyBadge(ping: Ping): LatencyBadge {
  if (ping === null || ping === undefined) return { dot: 'red', ring: false, label: '...' }
  if (typeof ping !== 'number') return { dot: 'red', ring: false, label: 'ERR' }
  const dot: Colour = ping < 80 ? 'green' : ping < 150 ? 'yellow' : 'red'
  return { dot, ring: true, label: `${ping} ms` }
}


export type StatusChip = { label: string; labelColour: Colour; dot: Colour; ring: Colour | null }

/**
 * The label tests processing first; its colour and the dot test connected
 * first, so a disconnect (both flags) reads "Соединение" in purple. The
 * warning colours only the connected tile at rest.
 */
export function statusChip(chosen: boolean, isProcessing: boolean, isConnected: boolean, noTraffic = false): StatusChip {
  if (chosen && isConnected) {
    if (!isProcessing && noTraffic) return { label: NO_TRAFFIC, labelColour: 'amber', dot: 'amber', ring: null }
    return {
      label: isProcessing ? 'Соединение' : 'Подключено',
      labelColour: 'purple',
      dot: 'purple',
      ring: isProcessing ? 'yellow' : 'purple',
    }
  }
  if (chosen && isProcessing) {
    return { label: 'Соединение', labelColour: 'yellow', dot: 'yellow', ring: 'yellow' }
  }
  return { label: 'Доступно', labelColour: 'green', dot: 'green', ring: null }
}

/** The connection as the chosen tile shows it; every other tile is given none, so it never re-renders for it. */
export type ChosenStatus = { isConnected: boolean; isProcessing: boolean; noTraffic: boolean }

/** A tile carries the gradient border while its server is up or on its way. */
export function isMarked(chosen: boolean, isProcessing: boolean, isConnected: boolean): boolean {
  return chosen && (isConnected || isProcessing)
}
