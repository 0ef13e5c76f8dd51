import { ref } from 'vue'

/** What an error page shows. */
export interface PageError {
  statusCode: number
  statusMessage?: string
  message: string
}

// The error that replaced frame and screen while the UI started, if any.
export const startupError = ref<PageError | null>(null)

export function notFoundError(fullPath: string): PageError {
  const text = `Page not found: ${fullPath}`
  return { statusCode: 404, statusMessage: text, message: text }
}

/** An error page for something thrown while the UI started. */
export function toPageError(err: unknown): PageError {
  const e = (err ?? {}) as { statusCode?: unknown; status?: unknown; statusMessage?: unknown; message?: unknown }
  const status = typeof e.statusCode === 'number' ? e.statusCode : typeof e.status === 'number' ? e.status : 500
  return {
    statusCode: status,
    statusMessage: typeof e.statusMessage === 'string' ? e.statusMessage : undefined,
    message: typeof e.message === 'string' ? e.message : String(err),
  }
}
