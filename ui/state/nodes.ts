import { ref, shallowRef } from 'vue'
import type { ServerEntry } from './server-entry'

/** Shown in place of the grid when the service could not be reached. */
export const UNREACHABLE_TEXT = 'Сервис недоступен: список локаций не загружен'

// The node list, kept for the life of the page, in the service's order. The
// list itself is shallow: a search or a sweep on hundreds of nodes must not
// track every index. Each entry is made reactive on its own when loaded, so a
// latency lands on its tile alone.
const servers = shallowRef<ServerEntry[]>([])
// True from page load until the first load ends.
const loading = ref(true)
// Why the last load failed, when it was the service that did not answer.
const loadError = ref('')

/** The node list of this page; the locations screen loads it (see load-nodes.ts there). */
export function useNodes() {
  /** The cached record with this id, if the list holds one. */
  function findNode(id: ServerEntry['id'] | null | undefined): ServerEntry | null {
    if (id === null || id === undefined) return null
    // The host hands back what it was given; a number may come back as text.
    return servers.value.find((e) => String(e.id) === String(id)) ?? null
  }

  /** Drops the list, e.g. when the user signs out: another account may see other nodes. */
  function forgetNodes(): void {
    servers.value = []
    loading.value = true
    loadError.value = ''
  }

  return { servers, loading, loadError, findNode, forgetNodes }
}
