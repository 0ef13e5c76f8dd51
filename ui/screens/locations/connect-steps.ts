import { apiFetch } from '../../service/api'
import { useConnection, type Prepare } from '../../state/connection'
import type { ServerEntry } from '../../state/server-entry'
import { failureText } from '../../service/detail-text'
import { preConnectProbe } from './latency'
import { extractShareLink, noLinkText } from './share-link'

const CONNECT_FAILED = 'Не удалось подключиться: '

/**
 * "Не удалось подключиться: " and why, in the words the other screens use:
 * the service's detail, no answer, a server error or the time limit. The
 * client's raw message (method, address) is for the console only.
 */
export function connectFailureText(err: unknown): string {
  const status = (err as { response?: Response } | null)?.response?.status
  return CONNECT_FAILED + failureText(err, status ? `Сервис отказал (${status})` : 'Неизвестная ошибка')
}

/**
 * Configuration path of a node; the id is encoded so it stays one segment.
 * "." and ".." would still be read as steps up the path, so they are refused.
 */
export function configPath(id: ServerEntry['id']): string {
  const segment = String(id)
  if (segment === '.' || segment === '..') throw new Error(`Недопустимый идентификатор узла: ${segment}`)
  return `/users/me/config/${encodeURIComponent(segment)}`
}

/**
 * Gets a node ready: a probe (its failure is noted and the connect goes on),
 * then the node's share link from the service, or the line that says why
 * there is none.
 */
export const prepareNode: Prepare = async (entry, wanted) => {
  await preConnectProbe(entry)
  if (!wanted()) return null
  try {
    console.log(`Запрос конфигурации узла ${entry.id}`)
    const answer = await apiFetch<unknown>(configPath(entry.id))
    // A disconnect pressed meanwhile abandoned this attempt.
    if (!wanted()) return null
    const link = extractShareLink(answer)
    if (link !== null) return { link }
    console.error('В ответе нет ссылки vless://')
    return { failure: CONNECT_FAILED + noLinkText(answer) }
  } catch (err) {
    console.error('Ошибка подключения:', err)
    return { failure: connectFailureText(err) }
  }
}

/** A press on a node, through the connection store. `entry` must be the cached record itself: the store keeps that very one. */
export function useConnectSteps() {
  const { connectTo } = useConnection()
  return { connectTo: (entry: ServerEntry) => connectTo(entry, prepareNode) }
}
