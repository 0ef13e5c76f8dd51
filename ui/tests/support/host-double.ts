// Test double of the desktop host's command bridge (window.cnHost): the real
// host is a GTK program and cannot run inside a unit test. Each command is
// answered by a handler the test sets; every call is recorded. Events are
// sent with `emit`, as the host sends them to subscribers of `on`.
export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>

export interface HostDouble {
  calls: { cmd: string; args: Record<string, unknown> }[]
  handlers: Record<string, Handler>
  /** Sends a host event to the page's listeners. */
  emit(event: string, payload: unknown): void
  /** How many listeners each event has. */
  listeners(event: string): number
  remove(): void
}

/** What a host with no tunnel says, and a traffic check that gets through. */
export function idleHostHandlers(): Record<string, Handler> {
  return {
    start_vpn: () => 'VPN Started',
    stop_vpn: () => 'VPN Stopped',
    vpn_status: () => ({ running: false, since: null, nodeId: null }),
    tunnel_check: () => 12,
  }
}

export function installHostDouble(handlers: Record<string, Handler> = {}): HostDouble {
  const subscribers = new Map<string, Set<(payload: unknown) => void>>()
  const double: HostDouble = {
    calls: [],
    handlers,
    emit: (event, payload) => subscribers.get(event)?.forEach((cb) => cb(payload)),
    listeners: (event) => subscribers.get(event)?.size ?? 0,
    remove: () => delete window.cnHost,
  }
  window.cnHost = {
    async invoke(cmd, args) {
      double.calls.push({ cmd, args })
      const handler = double.handlers[cmd]
      // The real bridge rejects with plain strings.
      if (!handler) throw `Command ${cmd} not found`
      return handler(args)
    },
    on(event, callback) {
      const set = subscribers.get(event) ?? new Set()
      subscribers.set(event, set)
      set.add(callback)
      return () => set.delete(callback)
    },
  }
  return double
}
