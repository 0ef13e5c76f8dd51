import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FetchError } from 'ofetch'
import { $fetch, apiFetch, RequestTimeoutError, serviceUnreachable, serviceUrl } from '../../service/api'
import { hostAndPort, joinUrl } from '../../service/service-url'
import { getToken, setToken } from '../../service/token'

// A real HTTP server; each test says how it answers and reads what it saw.
interface Seen {
  method: string
  url: string
  authorization: string | undefined
  contentType: string | undefined
  body: string
}
let answer: (req: IncomingMessage, res: ServerResponse, hit: number) => void
let seen: Seen[]
let server: Server
let origin: string

beforeAll(async () => {
  server = createServer((req, res) => {
    // The UI runs on its own origin, so the service answers CORS as the real one does.
    res.setHeader('Access-Control-Allow-Origin', '*')
    res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type')
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, PATCH, DELETE')
    if (req.method === 'OPTIONS') return void res.writeHead(204).end()
    let body = ''
    req.on('data', (chunk) => (body += chunk))
    req.on('end', () => {
      seen.push({
        method: req.method ?? '',
        url: req.url ?? '',
        authorization: req.headers.authorization,
        contentType: req.headers['content-type'],
        body,
      })
      answer(req, res, seen.length)
    })
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
})

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())))

beforeEach(() => {
  seen = []
  localStorage.clear()
  window.__CN_CONFIG__ = {
    public: { apiBase: `${origin}/api`, webBase: '' },
    app: { baseURL: '/', buildId: 'test', buildAssetsDir: '/assets/', cdnURL: '' },
  }
  answer = (_req, res) => json(res, 200, { ok: true })
})

/** The error a call fails with; a call that succeeds fails the test. */
function failure(call: Promise<unknown>): Promise<FetchError> {
  return call.then(
    () => {
      throw new Error('the call succeeded')
    },
    (e: FetchError) => e,
  )
}

function json(res: ServerResponse, status: number, body: unknown): void {
  res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(body))
}

// Test double for the page load itself: the simulated DOM cannot load a page.
// What it is asked to load is what matters here.
function stubNavigation() {
  return vi.spyOn(window.location, 'assign').mockImplementation(() => {})
}

describe('apiFetch', () => {
  it('joins the path to apiBase and sends no Authorization without a token', async () => {
    await expect(apiFetch('/users/me')).resolves.toEqual({ ok: true })
    expect(seen).toHaveLength(1)
    expect(seen[0].url).toBe('/api/users/me')
    expect(seen[0].authorization).toBeUndefined()
  })

  it('reads the token afresh on every call', async () => {
    setToken('first')
    await apiFetch('/nodes/')
    setToken('second')
    await apiFetch('/nodes/')
    expect(seen.map((s) => s.authorization)).toEqual(['Bearer first', 'Bearer second'])
  })

  it('returns a body that is not JSON as text', async () => {
    answer = (_req, res) => res.writeHead(200, { 'Content-Type': 'text/plain' }).end('vless://abc@host:443')
    await expect(apiFetch('/users/me/config/7')).resolves.toBe('vless://abc@host:443')
    answer = (_req, res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end('not json {')
    await expect(apiFetch('/users/me/config/7')).resolves.toBe('not json {')
  })

  it('lays the caller\'s options over its own', async () => {
    setToken('t')
    await apiFetch('/users/me/logout-all', { method: 'post', body: { all: true } })
    expect(seen[0]).toMatchObject({
      method: 'POST',
      url: '/api/users/me/logout-all',
      authorization: 'Bearer t',
      contentType: 'application/json',
      body: '{"all":true}',
    })
  })

  // Which failures are tried once more, by method.
  it.each([
    ['GET', 503, 2],
    ['GET', 500, 2],
    ['GET', 502, 2],
    ['GET', 504, 2],
    ['GET', 408, 2],
    ['GET', 409, 2],
    ['GET', 425, 2],
    ['GET', 429, 2],
    ['GET', 400, 1],
    ['GET', 404, 1],
    ['GET', 501, 1],
    ['POST', 503, 1],
    ['PUT', 503, 1],
    ['PATCH', 500, 1],
    ['DELETE', 429, 1],
  ])('%s failing with %i reaches the service %i time(s) and throws', async (method, status, hits) => {
    answer = (_req, res) => json(res, status, { detail: 'nope' })
    const error = await failure(apiFetch('/nodes/', { method }))
    expect(seen).toHaveLength(hits)
    expect(seen.every((s) => s.method === method)).toBe(true)
    expect(error.response?.status).toBe(status)
    expect(error.data).toEqual({ detail: 'nope' })
  })

  it('a repeated GET that then succeeds returns the second answer', async () => {
    answer = (_req, res, hit) => (hit === 1 ? json(res, 502, {}) : json(res, 200, [1, 2]))
    await expect(apiFetch('/nodes/')).resolves.toEqual([1, 2])
    expect(seen).toHaveLength(2)
  })

  it.each([
    ['GET', 2],
    ['POST', 1],
  ])('%s without any response reaches the service %i time(s)', async (method, hits) => {
    answer = (req) => req.socket.destroy()
    const error = await failure(apiFetch('/nodes/', { method }))
    expect(seen).toHaveLength(hits)
    expect(error.response).toBeUndefined()
    expect(error.message).toContain('<no response>')
  })

  it('on 401 drops the token, loads "/" and still throws; no repeat', async () => {
    const assign = stubNavigation()
    setToken('stale')
    answer = (_req, res) => json(res, 401, { detail: 'Not authenticated' })
    const error = await failure(apiFetch('/users/me'))
    expect(error.response?.status).toBe(401)
    expect(seen).toHaveLength(1)
    expect(getToken()).toBeNull()
    expect(assign).toHaveBeenCalledWith('/')
  })

  it('leaves the token alone on other errors', async () => {
    const assign = stubNavigation()
    setToken('good')
    answer = (_req, res) => json(res, 403, { detail: 'x' })
    await expect(apiFetch('/users/me')).rejects.toThrow()
    expect(getToken()).toBe('good')
    expect(assign).not.toHaveBeenCalled()
  })
})

describe('$fetch (sign-in path)', () => {
  it('posts JSON to a full address without a token and does not repeat POST', async () => {
    setToken('ignored')
    answer = (_req, res) => json(res, 503, { detail: 'busy' })
    await expect($fetch(`${origin}/api/auth/request-code`, { method: 'POST', body: { email: 'a@b.c' } })).rejects.toThrow(
      /503/,
    )
    expect(seen).toHaveLength(1)
    expect(seen[0]).toMatchObject({ authorization: undefined, body: '{"email":"a@b.c"}', contentType: 'application/json' })
  })

  it('has no 401 handling of its own', async () => {
    const assign = stubNavigation()
    setToken('kept')
    answer = (_req, res) => json(res, 401, { detail: 'bad code' })
    await expect($fetch(`${origin}/api/auth/verify`, { method: 'POST', body: {} })).rejects.toThrow()
    expect(getToken()).toBe('kept')
    expect(assign).not.toHaveBeenCalled()
  })
})

describe('time limit', () => {
  it.each([
    ['GET', 1],
    ['POST', 1],
  ])('%s that gets no answer in time fails with its own text, not repeated', async (method, hits) => {
    answer = () => {} // never answers
    const error = await failure(apiFetch('/nodes/', { method, timeLimitMs: 300 }))
    expect(error).toBeInstanceOf(RequestTimeoutError)
    expect(error.message).toBe('Сервис не ответил за 0 с')
    expect(seen).toHaveLength(hits)
    expect(serviceUnreachable(error)).toBe(true)
  })

  it('the default limit is 15 s', async () => {
    expect(new RequestTimeoutError(15_000).message).toBe('Сервис не ответил за 15 с')
  })
})

describe('serviceUnreachable', () => {
  it.each([
    [503, true],
    [500, true],
    [404, false],
    [422, false],
  ])('status %i: %s', async (status, expected) => {
    answer = (_req, res) => json(res, status, {})
    expect(serviceUnreachable(await failure(apiFetch('/nodes/')))).toBe(expected)
  })

  it('no response at all', async () => {
    answer = (req) => req.socket.destroy()
    expect(serviceUnreachable(await failure(apiFetch('/nodes/')))).toBe(true)
  })

  it('a response the screen could not read is not the service being away', () => {
    expect(serviceUnreachable(new TypeError('Список узлов: ожидался массив'))).toBe(false)
  })
})

describe('one way of joining addresses', () => {
  it.each([
    ['http://h/api', '/users/me', 'http://h/api/users/me'],
    ['http://h/api/', '/users/me', 'http://h/api/users/me'],
    ['http://h/api//', 'auth/verify', 'http://h/api/auth/verify'],
    ['http://h/api', '/nodes/', 'http://h/api/nodes/'],
  ])('%s + %s', (base, path, url) => {
    expect(joinUrl(base, path)).toBe(url)
  })

  it('apiBase with a trailing "/" reaches the same paths', async () => {
    window.__CN_CONFIG__!.public.apiBase = `${origin}/api/`
    setToken('t')
    await apiFetch('/users/me')
    await $fetch(serviceUrl('/auth/verify'), { method: 'POST', body: {} })
    expect(seen.map((s) => s.url)).toEqual(['/api/users/me', '/api/auth/verify'])
  })

  it.each([
    ['http://127.0.0.1:8787/api', { host: '127.0.0.1', port: 8787 }],
    ['https://api.example.test/api', { host: 'api.example.test', port: 443 }],
    ['not a url', null],
    ['ftp://x/api', null],
  ])('hostAndPort(%s)', (base, expected) => {
    expect(hostAndPort(base)).toEqual(expected)
  })
})
