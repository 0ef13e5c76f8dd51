import { ofetch, type FetchOptions } from 'ofetch'
import { apiBaseUrl } from './config'
import { joinUrl } from './service-url'
import { REQUEST_TIME_LIMIT_MS, RequestTimeoutError } from './request-errors'
import { endRefusedSession, getToken } from './token'

export { REQUEST_TIME_LIMIT_MS, RequestTimeoutError, timeLimitText } from './request-errors'

// Statuses worth one more try for a request without a payload.
export const RETRY_STATUS_CODES = [408, 409, 425, 429, 500, 502, 503, 504]
const PAYLOAD_METHODS = new Set(['POST', 'PUT', 'PATCH', 'DELETE'])

/** One immediate repeat for GET-like requests, none for payload methods. */
export function retryCount(method: string | undefined): number {
  return PAYLOAD_METHODS.has((method ?? 'GET').toUpperCase()) ? 0 : 1
}

// ofetch treats a failure without any response as status 500, so the list
// above also covers "no response".
const base = ofetch.create({ retryDelay: 0, retryStatusCodes: RETRY_STATUS_CODES })

export type RequestOptions = FetchOptions<'json'> & {
  /** Overrides the time limit, e.g. for a best-effort call. */
  timeLimitMs?: number
}

/** The plain fetch helper: no token, a time limit. Used by sign-in directly. */
export async function $fetch<T = unknown>(url: string, opts: RequestOptions = {}): Promise<T> {
  const { timeLimitMs = REQUEST_TIME_LIMIT_MS, ...rest } = opts
  // One timer over the request and its repeat. A plain abort (no reason)
  // keeps ofetch from repeating the aborted request.
  const limit = new AbortController()
  const timer = setTimeout(() => limit.abort(), timeLimitMs)
  try {
    return await base<T>(url, { retry: retryCount(rest.method), signal: limit.signal, ...rest })
  } catch (error) {
    if (limit.signal.aborted) throw new RequestTimeoutError(timeLimitMs)
    throw error
  } finally {
    clearTimeout(timer)
  }
}

/** The full address of a service path under apiBase. */
export function serviceUrl(path: string): string {
  return joinUrl(apiBaseUrl(), path)
}

export type CallOptions = {
  /** A 401 is an ordinary failure instead of a return to the sign-in screen. */
  ignore401?: boolean
}

/** A call to the account service with the stored token. */
export async function apiFetch<T = unknown>(path: string, opts: RequestOptions = {}, call: CallOptions = {}): Promise<T> {
  const token = getToken()
  const defaults: RequestOptions = {}
  if (token) defaults.headers = { Authorization: `Bearer ${token}` }
  try {
    return await $fetch<T>(serviceUrl(path), { ...defaults, ...opts })
  } catch (error) {
    if (!call.ignore401 && (error as { response?: Response })?.response?.status === 401) {
      endRefusedSession()
      // A full load: every piece of in-memory UI state starts again.
      window.location.assign('/')
    }
    throw error
  }
}

/** The HTTP status of a failed request, or undefined when no answer came. */
export function failureStatus(error: unknown): number | undefined {
  return (error as { response?: Response })?.response?.status
}

/** No answer at all, out of time, or a 5xx: the service is not there for us. */
export function serviceUnreachable(error: unknown): boolean {
  if (error instanceof RequestTimeoutError) return true
  const status = failureStatus(error)
  if (status === undefined) return error !== null && typeof error === 'object' && 'request' in error
  return status >= 500
}
