import { onBeforeUnmount, ref } from 'vue'
import { setToken } from '../../service/token'
import { detailText, errorDetail, failureText } from '../../service/detail-text'
import { alreadySentLine, alreadySentWait, CODE_LENGTH } from './code-digits'

export { CODE_LENGTH } from './code-digits'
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
  // "Код уже отправлен…" with live seconds, and the seconds until a resend is possible.
  const notice = ref('')
  const resendIn = ref(0)

  let ticker: ReturnType<typeof setInterval> | undefined
  function stopTicker(): void {
    if (ticker !== undefined) clearInterval(ticker)
    ticker = undefined
  }
  function countDown(detail: string, seconds: number): void {
    stopTicker()
    const until = Date.now() + seconds * 1000
    const tick = () => {
      resendIn.value = Math.max(0, Math.ceil((until - Date.now()) / 1000))
      notice.value = resendIn.value > 0 ? alreadySentLine(detail, resendIn.value) : ''
      if (resendIn.value === 0) stopTicker()
    }
    tick()
    ticker = setInterval(tick, 1000)
  }
  onBeforeUnmount(stopTicker)

  async function requestCode(): Promise<void> {
    if (!email.value || busy.value) return
    busy.value = true
    error.value = ''
    try {
      const { $fetch, serviceUrl } = await loadApi()
      await $fetch(serviceUrl('/auth/request-code'), { method: 'POST', body: { email: email.value } })
      stopTicker()
      notice.value = ''
      resendIn.value = 0
      step.value = 2
    } catch (err) {
      // A code still valid in the mailbox: take the user to it, not back to the address.
      const detail = detailText(errorDetail(err))
      const wait = alreadySentWait((err as { response?: Response })?.response?.status, detail)
      if (wait !== null) {
        countDown(detail, wait)
        step.value = 2
      } else {
        error.value = failureText(err, 'Ошибка при отправке кода')
      }
    } finally {
      busy.value = false
    }
  }

  async function verifyCode(): Promise<void> {
    if (code.value.length < CODE_LENGTH || busy.value) return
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
      // "Неверный код" only for the service's own refusal; a lost answer is not a wrong guess.
      error.value = err instanceof NoTokenError ? NO_TOKEN_TEXT : failureText(err, 'Неверный код')
    } finally {
      busy.value = false
    }
  }

  /** Back to the address; the address and the last error stay. */
  function enterOtherEmail(): void {
    step.value = 1
    code.value = ''
  }

  return { step, busy, error, email, code, notice, resendIn, requestCode, verifyCode, enterOtherEmail }
}
