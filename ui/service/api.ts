import { ofetch, type FetchOptions } from 'ofetch'
import { apiBaseUrl } from './config'
import { clearToken, getToken } from './token'

// Statuses worth one more try for a request without a payload.
export const RETRY_STATUS_CODES = [408, 409, 425, 429, 500, 502, 503, 504]
const PAYLOAD_METHODS = new Set(['POST', 'PUT', 'PATCH', 'DELETE'])

/** One immediate repeat for GET-like requests, none for payload methods. */
export function retryCount(method: string | undefined): number {
  return PAYLOAD_METHODS.has((method ?? 'GET').toUpperCase()) ? 0 : 1
}

// ofetch treats a failure without any response as status 500, so the list
// above also covers "no response". No timeout is set.
const base = ofetch.create({ retryDelay: 0, retryStatusCodes: RETRY_STATUS_CODES })

export type RequestOptions = FetchOptions<'json'>

/** The plain fetch helper: no base URL, no token. Used by sign-in directly. */
export function $fetch<T = unknown>(url: string, opts: RequestOptions = {}): Promise<T> {
  return base<T>(url, { retry: retryCount(opts.method), ...opts })
}

/** A call to the account service with the stored token. */
export async function apiFetch<T = unknown>(path: string, opts: RequestOptions = {}): Promise<T> {
  const token = getToken()
  const defaults: RequestOptions = { baseURL: apiBaseUrl() }
  if (token) defaults.headers = { Authorization: `Bearer ${token}` }
  try {
    return await $fetch<T>(path, { ...defaults, ...opts })
  } catch (error) {
    if ((error as { response?: Response })?.response?.status === 401) {
      clearToken()
      // A full load: every piece of in-memory UI state starts again.
      window.location.assign('/')
    }
    throw error
  }
}
