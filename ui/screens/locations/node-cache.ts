import { apiFetch } from '../../service/api'
import { useConnection } from '../../state/connection'
import type { ServerEntry } from '../../state/server-entry'
import { useSharedState } from '../../state/shared'
import { makeServerEntries } from './server-entries'

/** The node list, kept for the life of the page, and its loading flag. */
export function useNodeCache() {
  const servers = useSharedState<ServerEntry[]>('vpn-servers', () => [])
  const loading = useSharedState<boolean>('vpn-loading-state', () => true)
  const { selectedServer } = useConnection()

  /** Loads the list only while the cache is empty; nothing is retried. */
  async function loadIfEmpty(): Promise<void> {
    if (servers.value.length > 0) return
    loading.value = true
    try {
      const entries = makeServerEntries(await apiFetch<unknown>('/nodes/'))
      servers.value = entries
      if (servers.value.length > 0 && selectedServer.value === null) {
        // Taken back from the cache so the selection is the cached record itself.
        selectedServer.value = servers.value[0]
      }
    } catch (err) {
      console.error('Не удалось загрузить список серверов:', err)
    } finally {
      loading.value = false
    }
  }

  return { servers, loading, loadIfEmpty }
}
