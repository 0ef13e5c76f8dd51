import { callHost } from './host'
import type { ServerEntry } from './server-entry'
import { useSharedState } from './shared'

/** The UI's own account of the tunnel; it never asks the host. */
export function useConnection() {
  const isConnected = useSharedState<boolean>('vpn_connected', () => false)
  const selectedServer = useSharedState<ServerEntry | null>('vpn_server', () => null)
  const isProcessing = useSharedState<boolean>('vpn_processing', () => false)

  async function disconnect(): Promise<void> {
    if (!isConnected.value) return
    isProcessing.value = true
    try {
      await callHost('stop_vpn')
      isConnected.value = false
    } catch (e) {
      window.alert(`Ошибка выключения: ${e}`)
    } finally {
      isProcessing.value = false
    }
  }

  async function connect(server?: ServerEntry | null): Promise<void> {
    if (!server) return
    if (isConnected.value) await disconnect()
    isProcessing.value = true
    selectedServer.value = server
    try {
      await callHost('start_vpn', { vlessLink: server.full_link })
      isConnected.value = true
    } catch (e) {
      window.alert(`Ошибка подключения:\n${e}`)
      selectedServer.value = null
    } finally {
      isProcessing.value = false
    }
  }

  return { isConnected, selectedServer, isProcessing, connect, disconnect }
}
