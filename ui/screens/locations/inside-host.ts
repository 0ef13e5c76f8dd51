type BridgeWindow = Window & {
  cnHost?: unknown
  webkit?: { messageHandlers?: { cnHost?: unknown } }
}

/**
 * Whether the page runs inside the desktop host: the host puts its page-side
 * bridge `cnHost` and the web view's message channel of the same name into
 * the page; either one is enough. An ordinary browser has neither.
 */
export function insideHost(): boolean {
  const w = globalThis.window as BridgeWindow | undefined
  if (!w) return false
  return w.cnHost != null || w.webkit?.messageHandlers?.cnHost != null
}
