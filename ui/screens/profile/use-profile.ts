import { ref } from 'vue'
import { useRouter } from 'vue-router'
import { apiFetch } from '../../service/api'
import { clearToken } from '../../service/token'
import { useConnection } from '../../state/connection'
import { useNodes } from '../../state/nodes'
import { failureText, UnreadableAnswerError } from '../../service/detail-text'
import { isProfile, type Profile } from './profile-figures'

export const COPIED_MS = 2000
export const PROFILE_FAILED = 'Не удалось загрузить профиль'
// Ending this one sign-in at the service must not hold the user for long.
const LOGOUT_TIME_LIMIT_MS = 5000

/** What the profile card says when the load failed. */
export function profileFailureText(err: unknown): string {
  return failureText(err, PROFILE_FAILED)
}

/** The profile screen's requests, copy and the two sign-outs. */
export function useProfile() {
  const router = useRouter()
  const { disconnect, selectedServer } = useConnection()
  const { forgetNodes } = useNodes()

  const loading = ref(true)
  const leaving = ref<'none' | 'here' | 'everywhere'>('none')
  const loadError = ref('')
  const copied = ref(false)
  const profile = ref<Profile | null>(null)

  async function load(): Promise<void> {
    loading.value = true
    loadError.value = ''
    try {
      const answer = await apiFetch<unknown>('/users/me')
      // An HTML page or a body without figures is a failed load, not "0 ₽".
      if (!isProfile(answer)) throw new UnreadableAnswerError()
      profile.value = answer
    } catch (err) {
      console.error('Ошибка загрузки профиля', err)
      profile.value = null
      loadError.value = profileFailureText(err)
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

  /** Leaves nothing running and nothing of this account in the page. */
  async function endSession(): Promise<void> {
    clearToken()
    forgetNodes()
    selectedServer.value = null
    await router.push('/')
  }

  /** Stops the tunnel (or a connect on its way), ends this sign-in at the service at best effort. */
  async function signOut(): Promise<void> {
    if (leaving.value !== 'none') return
    leaving.value = 'here'
    try {
      await disconnect()
      try {
        await apiFetch('/users/me/logout', { method: 'POST', timeLimitMs: LOGOUT_TIME_LIMIT_MS }, { ignore401: true })
      } catch (err) {
        // An older service has no such call; the local sign-out goes on.
        console.warn('Сервис не завершил вход:', err)
      }
      await endSession()
    } finally {
      leaving.value = 'none'
    }
  }

  /** Ends every sign-in of the user at the service, after stopping the tunnel. */
  async function signOutEverywhere(): Promise<void> {
    if (leaving.value !== 'none') return
    if (!window.confirm('Выйти со всех устройств?')) return
    leaving.value = 'everywhere'
    try {
      await disconnect()
      await apiFetch('/users/me/logout-all', { method: 'POST' })
      await endSession()
    } catch (err) {
      console.error('Ошибка выхода', err)
      window.alert(`Ошибка выхода: ${failureText(err, 'неизвестная ошибка')}`)
    } finally {
      leaving.value = 'none'
    }
  }

  return { loading, leaving, loadError, copied, profile, load, copyCode, signOut, signOutEverywhere }
}
