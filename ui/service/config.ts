// Runtime configuration set by the page shell as a global before the entry
// script runs (see vite.config.ts, which writes it into every shell).
export interface ShellConfig {
  public: { apiBase: string; webBase: string }
  app: { baseURL: string; buildId: string; buildAssetsDir: string; cdnURL: string }
}

declare global {
  interface Window {
    __CN_CONFIG__?: ShellConfig
  }
}

export const DEFAULT_API_BASE = 'https://api.corvane.net/api'
export const DEFAULT_WEB_BASE = 'https://corvane.net'
export const SUPPORT_URL = 'https://t.me/corvanenet_support'

/** The values as shipped; empty when the shell set none. */
export function runtimeConfig(): { apiBase: string; webBase: string } {
  const pub = globalThis.window?.__CN_CONFIG__?.public
  return { apiBase: pub?.apiBase ?? '', webBase: pub?.webBase ?? '' }
}

/** Base URL of the account service API, the built-in one when unset. */
export function apiBaseUrl(): string {
  return runtimeConfig().apiBase || DEFAULT_API_BASE
}

/** The operator's web site, the built-in one when unset. */
export function webBaseUrl(): string {
  return runtimeConfig().webBase || DEFAULT_WEB_BASE
}
