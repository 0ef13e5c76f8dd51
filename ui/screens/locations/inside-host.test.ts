import { afterEach, describe, expect, it } from 'vitest'
import { insideHost } from './inside-host'

type Loose = Record<string, unknown>

describe('insideHost', () => {
  afterEach(() => {
    delete (window as unknown as Loose).cnHost
    delete (window as unknown as Loose).webkit
  })

  it.each([
    ['no bridge', {}, false],
    ['page-side bridge', { cnHost: { invoke() {} } }, true],
    ['message channel only', { webkit: { messageHandlers: { cnHost: {} } } }, true],
    ['another channel', { webkit: { messageHandlers: { other: {} } } }, false],
  ])('%s', (_n, globals, expected) => {
    Object.assign(window, globals)
    expect(insideHost()).toBe(expected)
  })
})
