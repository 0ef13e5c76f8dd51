import { RequestTimeoutError } from '../../service/request-errors'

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

/** The first non-empty of the error's `detail` text and the fallback; a time limit says so. */
export function signInErrorText(err: unknown, fallback: string): string {
  if (err instanceof RequestTimeoutError) return err.message
  return detailText(errorDetail(err)) || fallback
}
