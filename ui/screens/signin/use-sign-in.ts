import { ref } from 'vue'
import { setToken } from '../../service/token'
import { signInErrorText } from './detail-text'

export const CODE_LENGTH = 6
/** A verify answer of 200 that holds no usable token: the code is spent, so ask for a new one. */
export const NO_TOKEN_TEXT = 'Вход не удался: сервис не выдал ключ доступа. Запросите новый код'

class NoTokenError extends Error {}

// The fetch client is loaded on the first request, not before the screen paints.
const loadApi = () => import('../../service/api')

/**
 * The two sign-in steps. The calls go through the plain fetch helper: no
 * token, and a 401 here is an ordinary failure, not a return to "/".
 */
export function useSignIn(onSignedIn: () => void) {
  const step = ref<1 | 2>(1)
  const busy = ref(false)
  const error = ref('')
  const email = ref('')
  const code = ref('')

  async function requestCode(): Promise<void> {
    if (!email.value) return
    busy.value = true
    error.value = ''
    try {
      const { $fetch, serviceUrl } = await loadApi()
      await $fetch(serviceUrl('/auth/request-code'), { method: 'POST', body: { email: email.value } })
      step.value = 2
    } catch (err) {
      error.value = signInErrorText(err, 'Ошибка при отправке кода')
    } finally {
      busy.value = false
    }
  }

  async function verifyCode(): Promise<void> {
    if (code.value.length < CODE_LENGTH) return
    busy.value = true
    error.value = ''
    try {
      const { $fetch, serviceUrl } = await loadApi()
      const answer = await $fetch<{ access_token?: unknown }>(serviceUrl('/auth/verify'), {
        method: 'POST',
        body: { email: email.value, code: code.value },
      })
      const token = answer?.access_token
      // Storing anything else would look signed in with no usable token.
      if (typeof token !== 'string' || token === '') throw new NoTokenError(NO_TOKEN_TEXT)
      setToken(token)
      onSignedIn()
    } catch (err) {
      error.value = err instanceof NoTokenError ? NO_TOKEN_TEXT : signInErrorText(err, 'Неверный код')
    } finally {
      busy.value = false
    }
  }

  /** Back to the address; the address and the last error stay. */
  function enterOtherEmail(): void {
    step.value = 1
    code.value = ''
  }

  return { step, busy, error, email, code, requestCode, verifyCode, enterOtherEmail }
}
