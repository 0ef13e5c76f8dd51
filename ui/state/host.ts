// The desktop host's command bridge. Present only inside the host window.
export interface HostBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
}

declare global {
  interface Window {
    cnHost?: HostBridge
  }
}

/**
 * Calls a named host command. No checks of its own: outside the host there is
 * no bridge and every call fails with a TypeError. A command's failure is the
 * host's plain error text.
 */
export async function callHost<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await (window.cnHost as HostBridge).invoke(cmd, args)) as T
}
