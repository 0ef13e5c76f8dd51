import { describe, expect, it } from 'vitest'
import { configPath, connectFailureText } from './connect-steps'

// Shaped like the fetch helper's errors: parsed body in `data`.
const failed = (message: string, data?: unknown, status?: number) =>
  Object.assign(new Error(message), { data, request: 'x', response: status ? { status } : undefined })
const MSG = '[GET] "http://127.0.0.1:1/api/users/me/config/3": 404 Not Found'

describe('connectFailureText', () => {
  it.each([
    ['detail text', failed(MSG, { detail: 'Узел не найден' }), 'Узел не найден'],
    ['first msg of a list detail', failed(MSG, { detail: [{ msg: 'bad id' }, { msg: 'x' }] }), 'bad id'],
    ['no detail: the status', failed(MSG, { error: 'x' }, 404), 'Сервис отказал (404)'],
    ['empty detail of a 502', failed(MSG, { detail: '' }, 502), 'Ошибка сервиса (502)'],
    ['no response: said plainly', failed('[GET] "x": <no response> fetch failed'), 'Сервис не отвечает: нет соединения'],
    ['nothing at all', new Error(''), 'Неизвестная ошибка'],
    ['not an error', 'boom', 'Неизвестная ошибка'],
  ])('%s', (_n, err, tail) => {
    expect(connectFailureText(err)).toBe(`Не удалось подключиться: ${tail}`)
  })
})

describe('configPath', () => {
  it.each([
    [3, '/users/me/config/3'],
    ['de-1', '/users/me/config/de-1'],
    ['../../admin?x=1', '/users/me/config/..%2F..%2Fadmin%3Fx%3D1'],
    ['...', '/users/me/config/...'],
    ['.x', '/users/me/config/.x'],
  ])('%s', (id, path) => {
    expect(configPath(id)).toBe(path)
  })

  // Dot segments would move the request up the path however they are encoded.
  it.each(['.', '..'])('refuses %j', (id) => {
    expect(() => configPath(id)).toThrow('Недопустимый идентификатор узла')
  })
})
