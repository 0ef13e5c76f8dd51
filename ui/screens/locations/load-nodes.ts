import { apiFetch, serviceUnreachable } from '../../service/api'
import { UNREACHABLE_TEXT, useNodes } from '../../state/nodes'
import { makeServerEntries } from './server-entries'

/** Loads the node list only while the cache is empty; nothing is retried by itself. */
export async function loadNodesIfEmpty(): Promise<void> {
  const { servers, loading, loadError } = useNodes()
  if (servers.value.length > 0) return
  loading.value = true
  loadError.value = ''
  try {
    servers.value = makeServerEntries(await apiFetch<unknown>('/nodes/'))
  } catch (err) {
    console.error('Не удалось загрузить список серверов:', err)
    if (serviceUnreachable(err)) loadError.value = UNREACHABLE_TEXT
  } finally {
    loading.value = false
  }
}
