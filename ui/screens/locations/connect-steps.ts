import { apiFetch } from '../../service/api'
import { useConnection } from '../../state/connection'
import type { ServerEntry } from '../../state/server-entry'
import { detailText, errorDetail } from '../signin/detail-text'
import { preConnectProbe } from './latency'
import { extractShareLink } from './share-link'

/** "Не удалось подключиться: " and the first non-empty of detail, message, fallback. */
export function connectFailureText(err: unknown): string {
  const message = err instanceof Error ? err.message : ''
  return `Не удалось подключиться: ${detailText(errorDetail(err)) || message || 'Неизвестная ошибка'}`
}

/** Configuration path of a node; the id is encoded so it stays one segment. */
export function configPath(id: ServerEntry['id']): string {
  return `/users/me/config/${encodeURIComponent(String(id))}`
}

export function useConnectSteps() {
  const { isConnected, selectedServer, isProcessing, connect } = useConnection()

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
    selectedServer.value = entry
    isProcessing.value = true

    await preConnectProbe(entry)

    try {
      console.log(`Запрос конфигурации узла ${entry.id}`)
      const answer = await apiFetch<unknown>(configPath(entry.id))
      entry.full_link = extractShareLink(answer)
      console.log('Передаём сервер хранилищу подключения')
      await connect(entry)
      console.log('Подключение завершено')
    } catch (err) {
      isProcessing.value = false
      selectedServer.value = null
      console.error('Ошибка подключения:', err)
      window.alert(connectFailureText(err))
    }
  }

  return { connectTo }
}
