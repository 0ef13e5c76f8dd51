import { afterEach, describe, expect, it } from 'vitest'
import { DEFAULT_API_BASE, DEFAULT_WEB_BASE, apiBaseUrl, runtimeConfig, webBaseUrl } from '../../service/config'

afterEach(() => delete window.__CN_CONFIG__)

function shell(apiBase: string, webBase: string) {
  window.__CN_CONFIG__ = {
    public: { apiBase, webBase },
    app: { baseURL: '/', buildId: 'x', buildAssetsDir: '/assets/', cdnURL: '' },
  }
}

describe('runtime configuration', () => {
  it('reads the values the page shell set', () => {
    shell('https://api.example.test/api', 'https://example.test')
    expect(runtimeConfig()).toEqual({ apiBase: 'https://api.example.test/api', webBase: 'https://example.test' })
    expect(apiBaseUrl()).toBe('https://api.example.test/api')
    expect(webBaseUrl()).toBe('https://example.test')
  })

  it('falls back to the built-in addresses when a value is empty or the shell set none', () => {
    shell('', '')
    expect([apiBaseUrl(), webBaseUrl()]).toEqual([DEFAULT_API_BASE, DEFAULT_WEB_BASE])
    delete window.__CN_CONFIG__
    expect(runtimeConfig()).toEqual({ apiBase: '', webBase: '' })
    expect(new URL(apiBaseUrl()).pathname).toBe('/api')
  })
})
