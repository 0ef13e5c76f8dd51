import { ref } from 'vue'
import { useRouter } from 'vue-router'
import { apiFetch } from '../../service/api'
import { clearToken } from '../../service/token'
import { useConnection } from '../../state/connection'
import type { Profile } from './profile-figures'

export const COPIED_MS = 2000

/** The profile screen's requests, copy and the two sign-outs. */
export function useProfile() {
  const router = useRouter()
  const { isConnected, disconnect } = useConnection()

  const loading = ref(true)
  const leaving = ref(false)
  const copied = ref(false)
  const profile = ref<Profile | null>(null)

  async function load(): Promise<void> {
    loading.value = true
    try {
      profile.value = await apiFetch<Profile>('/users/me')
    } catch (err) {
      console.error('Ошибка загрузки профиля', err)
    } finally {
      loading.value = false
    }
  }

  async function copyCode(): Promise<void> {
    const code = profile.value?.referral_code
    if (!code) return
    try {
      await navigator.clipboard.writeText(code)
      copied.value = true
      setTimeout(() => (copied.value = false), COPIED_MS)
    } catch {
      // the clipboard refused: nothing to tell the user
    }
  }

  /** Local sign-out: the token stays valid at the service. */
  async function signOut(): Promise<void> {
    if (isConnected.value) await disconnect()
    clearToken()
    await router.push('/')
  }

  /** Ends every sign-in of the user at the service, after stopping the tunnel. */
  async function signOutEverywhere(): Promise<void> {
    if (!window.confirm('Выйти со всех устройств?')) return
    leaving.value = true
    try {
      if (isConnected.value) await disconnect()
      await apiFetch('/users/me/logout-all', { method: 'POST' })
      clearToken()
      await router.push('/')
    } catch (err) {
      console.error('Ошибка выхода', err)
      window.alert('Ошибка выхода')
    } finally {
      leaving.value = false
    }
  }

  return { loading, leaving, copied, profile, load, copyCode, signOut, signOutEverywhere }
}
