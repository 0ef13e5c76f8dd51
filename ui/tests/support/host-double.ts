// Test double of the desktop host's command bridge (window.cnHost): the real
// host is a GTK program and cannot run inside a unit test. Each command is
// answered by a handler the test sets; every call is recorded.
export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>

export interface HostDouble {
  calls: { cmd: string; args: Record<string, unknown> }[]
  handlers: Record<string, Handler>
  remove(): void
}

export function installHostDouble(handlers: Record<string, Handler> = {}): HostDouble {
  const double: HostDouble = {
    calls: [],
    handlers,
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
  }
  return double
}
