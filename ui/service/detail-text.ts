import { RequestTimeoutError } from './request-errors'

// Turns the service's error `detail` into one line for the user.
// The service sends either a text or a list of {msg} objects (validation
// errors); anything else that is present is shown as its JSON text so the
// user still sees what the service said.

/** The parsed error body of a failed request, if the error carries one. */
export function errorBody(err: unknown): unknown {
  if (err && typeof err === 'object' && 'data' in err) {
    return (err as { data?: unknown }).data
  }
  return undefined
}

/** The `detail` of a failed request's error body, or undefined. */
export function errorDetail(err: unknown): unknown {
  const body = errorBody(err)
  if (body && typeof body === 'object') {
    return (body as { detail?: unknown }).detail
  }
  return undefined
}

function firstMsg(detail: unknown): string {
  if (!Array.isArray(detail) || detail.length === 0) return ''
  const first = detail[0]
  if (first && typeof first === 'object' && 'msg' in first) {
    const msg = (first as { msg?: unknown }).msg
    if (typeof msg === 'string') return msg
  }
  return ''
}

/**
 * The text to show for a `detail`: the first `msg` of a list, a text as it
 * is, any other present value as JSON text; "" when there is nothing to show
 * (absent, null, empty text, false, 0), so callers can fall back.
 */
export function detailText(detail: unknown): string {
  const msg = firstMsg(detail)
  if (msg) return msg
  if (typeof detail === 'string') return detail
  if (!detail) return ''
  try {
    return JSON.stringify(detail) ?? ''
  } catch {
    return String(detail)
  }
}

/** No answer came at all: the connection was refused, reset or cut. */
export const NO_ANSWER_TEXT = 'Сервис не отвечает: нет соединения'
/** An answer that is not what the call expects, e.g. an HTML page or broken JSON. */
export const UNREADABLE_TEXT = 'Сервис вернул непонятный ответ'

/** A 200 whose body is not the expected shape: a failure, not a fact to show. */
export class UnreadableAnswerError extends Error {
  constructor() {
    super(UNREADABLE_TEXT)
    this.name = 'UnreadableAnswerError'
  }
}

/** The status of the service's answer, or undefined when none came. */
function answerStatus(err: unknown): number | undefined {
  return (err as { response?: Response } | null)?.response?.status
}

/**
 * One line on why a call failed: out of time, the service's own `detail`,
 * no answer, a server error by status, or `fallback` for a refusal without
 * words (e.g. "Неверный код" for a 4xx at code check).
 */
export function failureText(err: unknown, fallback: string): string {
  if (err instanceof RequestTimeoutError || err instanceof UnreadableAnswerError) return err.message
  const said = detailText(errorDetail(err))
  if (said) return said
  const status = answerStatus(err)
  if (status === undefined) return err && typeof err === 'object' && 'request' in err ? NO_ANSWER_TEXT : fallback
  if (status >= 500) return `Ошибка сервиса (${status})`
  return fallback
}

/** Kept for the sign-in steps: the same rules as `failureText`. */
export const signInErrorText = failureText
