import { apiFetch } from '../../service/api'
import { useConnection } from '../../state/connection'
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

export function useConnectSteps() {
  const { isConnected, selectedServer, isProcessing, connect, beginConnect, isCurrent, settleFailed } = useConnection()

  /** `entry` must be the cached record itself: the store keeps that very one. */
  async function connectTo(entry: ServerEntry): Promise<void> {
    console.log(`Подключение к ${entry.name} (${entry.ip_address})`)
    if (isProcessing.value) {
      console.warn('Подключение уже выполняется')
      return
    }
    if (isConnected.value && selectedServer.value?.id === entry.id) {
      console.warn('Этот сервер уже подключён')
      return
    }
    // Selected and busy before the probe, so the tile and the badge follow at once.
    const n = beginConnect(entry)

    await preConnectProbe(entry)
    if (!isCurrent(n)) return

    let failure: string
    try {
      console.log(`Запрос конфигурации узла ${entry.id}`)
      const answer = await apiFetch<unknown>(configPath(entry.id))
      // A disconnect pressed meanwhile abandoned this attempt.
      if (!isCurrent(n)) return
      const link = extractShareLink(answer)
      if (link !== null) {
        entry.full_link = link
        console.log('Передаём сервер хранилищу подключения')
        await connect(entry, n)
        console.log('Подключение завершено')
        return
      }
      console.error('В ответе нет ссылки vless://')
      failure = CONNECT_FAILED + noLinkText(answer)
    } catch (err) {
      console.error('Ошибка подключения:', err)
      failure = connectFailureText(err)
    }
    if (!isCurrent(n)) return
    await settleFailed(n)
    window.alert(failure)
  }

  return { connectTo }
}
