// Set-up shared by the tests of the connection store and of what drives it
// (auto-connect, the tray): a location entry, the page's configuration, the
// alerts it shows, and the stores put back to a fresh page's state.
import { vi } from 'vitest'
import { useConnection } from '../../state/connection'
import { useNodes } from '../../state/nodes'
import type { ServerEntry } from '../../state/server-entry'
import { idleHostHandlers, type HostDouble } from './host-double'

/** A location as the service lists it; `withLink`: its share link already fetched. */
export function serverEntry(id: number | string, name: string, withLink = true): ServerEntry {
  const entry: ServerEntry = { id, ip_address: `10.0.0.${id}`, server_name: `s${id}`, img_url: null, ping: null, flag: '🇩🇪', name }
  if (withLink) entry.full_link = `vless://u@h${id}:443`
  return entry
}

/** The page's configuration as the host injects it, with this service address. */
export function setApiBase(apiBase: string): void {
  window.__CN_CONFIG__ = {
    public: { apiBase, webBase: '' },
    app: { baseURL: '/', buildId: 'x', buildAssetsDir: '/assets/', cdnURL: '' },
  }
}

/** Every window.alert from now on, as text, in order. */
export function captureAlerts(): string[] {
  const alerts: string[] = []
  window.alert = vi.fn((text?: unknown) => void alerts.push(String(text)))
  return alerts
}

/** Back to a fresh page's state through the stores' own operations; the host double is removed. */
export async function resetPage(host: HostDouble): Promise<void> {
  host.handlers = idleHostHandlers()
  const c = useConnection()
  await c.disconnect()
  c.selectedServer.value = null
  useNodes().forgetNodes()
  host.remove()
}
