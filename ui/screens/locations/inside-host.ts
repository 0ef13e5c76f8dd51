/**
 * Whether the page runs inside the desktop host: the host's bridge puts
 * `cnHost` into the page. In an ordinary browser there is none.
 */
export function insideHost(): boolean {
  const w = globalThis.window as (Window & { cnHost?: unknown }) | undefined
  return !!w && w.cnHost !== undefined && w.cnHost !== null
}
