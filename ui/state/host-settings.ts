import { ref } from 'vue'
import { callHost } from './host'

/** The settings the host keeps in its settings file (`get_settings`). */
export interface HostSettings {
  /** Local-network addresses stay direct while connected. */
  lan_bypass: boolean
  /** The program starts with the user's session. */
  start_at_login: boolean
  /** Closing the window leaves the program running in the tray. */
  close_to_tray: boolean
  /** At start, once the node list is in, connect to the last location whose tunnel check passed. */
  auto_connect: boolean
  /** The system proxy, or everything through the device tunnel. */
  tunnel_mode: TunnelMode
  /** Device mode: nothing leaves the machine while the tunnel is lost. */
  kill_switch: boolean
}

export type TunnelMode = 'proxy' | 'device'
export const TUNNEL_MODES: readonly TunnelMode[] = ['proxy', 'device']

export type HostSettingKey = keyof HostSettings
/** The settings that are on or off. */
export type HostSwitchKey = { [K in HostSettingKey]: HostSettings[K] extends boolean ? K : never }[HostSettingKey]

/** What the host starts with when nothing is saved. */
export const DEFAULT_HOST_SETTINGS: HostSettings = {
  lan_bypass: true,
  start_at_login: false,
  close_to_tray: false,
  auto_connect: false,
  tunnel_mode: 'proxy',
  kill_switch: true,
}

/** An answer of `get_settings` / `set_settings` read defensively: a missing or ill-typed key keeps its default. */
export function readHostSettings(answer: unknown): HostSettings {
  const a = (answer ?? {}) as Record<string, unknown>
  const out = { ...DEFAULT_HOST_SETTINGS }
  for (const key of Object.keys(out) as HostSettingKey[]) {
    if (typeof a[key] === typeof out[key]) (out as Record<string, unknown>)[key] = a[key]
  }
  if (!TUNNEL_MODES.includes(out.tunnel_mode)) out.tunnel_mode = DEFAULT_HOST_SETTINGS.tunnel_mode
  return out
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

/**
 * The host's settings for one screen visit: loaded once, changed one key at a
 * time. The host saves a change before it answers, so what is shown is what
 * is on disk.
 */
export function useHostSettings() {
  const settings = ref<HostSettings | null>(null)
  const loadError = ref('')
  const saving = ref<HostSettingKey | null>(null)

  async function load(): Promise<void> {
    try {
      settings.value = readHostSettings(await callHost('get_settings'))
      loadError.value = ''
    } catch (error) {
      console.error('get_settings failed:', error)
      loadError.value = errorText(error)
    }
  }

  /** False when the host refused; the shown value then stays as it was. */
  async function change<K extends HostSettingKey>(key: K, value: HostSettings[K]): Promise<boolean> {
    if (!settings.value || saving.value) return false
    saving.value = key
    try {
      settings.value = readHostSettings(await callHost('set_settings', { changes: { [key]: value } }))
      return true
    } catch (error) {
      console.error('set_settings failed:', error)
      window.alert(`Не удалось сохранить настройки:\n${errorText(error)}`)
      return false
    } finally {
      saving.value = null
    }
  }

  return { settings, loadError, saving, load, change }
}
