// The desktop host's command bridge. Present only inside the host window.
export interface HostBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  /** Subscribes to a host event; the callback gets its JSON payload. */
  on?(event: string, callback: (payload: unknown) => void): () => void
}

declare global {
  interface Window {
    cnHost?: HostBridge
  }
}

/** What `vpn_status` answers. */
export interface VpnStatus {
  running: boolean
  /** When the held core was started, ms since the Unix epoch. */
  since: number | null
  nodeId: number | string | null
}

/** Payload of the host's event for a core that exited by itself. */
export interface CoreLost {
  exitCode: number | null
  lines: string[]
  /** Russian, ready to show after "Соединение потеряно:\n". */
  reason: string
  /** Full-device mode with the kill switch: nothing leaves until a reconnect or disconnect. */
  blocked?: boolean
}

export const CORE_LOST_EVENT = 'vpn_core_lost'

/**
 * Calls a named host command. No checks of its own: outside the host there is
 * no bridge and every call fails with a TypeError. A command's failure is the
 * host's plain error text.
 */
export async function callHost<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await (window.cnHost as HostBridge).invoke(cmd, args)) as T
}

/**
 * Listens to a host event. Outside the host, or with a host that sends no
 * events, nothing ever arrives and the returned function does nothing.
 */
export function onHostEvent<T = unknown>(name: string, callback: (payload: T) => void): () => void {
  const on = globalThis.window?.cnHost?.on
  if (typeof on !== 'function') return () => {}
  return on.call(window.cnHost, name, (payload) => callback(payload as T))
}

/** A `vpn_status` answer read defensively: a host may send less than asked. */
export function readVpnStatus(answer: unknown): VpnStatus {
  const a = (answer ?? {}) as Partial<Record<keyof VpnStatus, unknown>>
  const nodeId = typeof a.nodeId === 'number' || typeof a.nodeId === 'string' ? a.nodeId : null
  return { running: a.running === true, since: typeof a.since === 'number' ? a.since : null, nodeId }
}
