import { reactive } from 'vue'
import { apiFetch, serviceUnreachable } from '../../service/api'
import { failureText, UNREADABLE_TEXT, UnreadableAnswerError } from '../../service/detail-text'
import { UNREACHABLE_TEXT, useNodes } from '../../state/nodes'
import { makeServerEntries } from './server-entries'

/** Why the list is not there: the service's own words, or what went wrong. */
function loadFailureText(err: unknown): string {
  if (serviceUnreachable(err)) return UNREACHABLE_TEXT
  if (err instanceof UnreadableAnswerError) return UNREADABLE_TEXT
  return failureText(err, UNREADABLE_TEXT)
}

/** Loads the node list only while the cache is empty; nothing is retried by itself. */
export async function loadNodesIfEmpty(): Promise<void> {
  const { servers, loading, loadError } = useNodes()
  if (servers.value.length > 0) return
  loading.value = true
  loadError.value = ''
  try {
    const answer = await apiFetch<unknown>('/nodes/')
    let entries
    try {
      entries = makeServerEntries(answer)
    } catch (err) {
      console.error('Список серверов не разобран:', err)
      throw new UnreadableAnswerError()
    }
    servers.value = entries.map((e) => reactive(e))
  } catch (err) {
    console.error('Не удалось загрузить список серверов:', err)
    loadError.value = loadFailureText(err)
  } finally {
    loading.value = false
  }
}
