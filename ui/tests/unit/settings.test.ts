import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { parseZoom, useSettings } from '../../state/settings'
import { resetSharedStateForTests } from '../../state/shared'

beforeEach(() => localStorage.clear())
afterEach(() => resetSharedStateForTests())

describe('parseZoom', () => {
  it.each([
    ['1.15', 1.15],
    ['  1.25x', 1.25],
    ['1.25x', 1.25],
    ['0.8', 0.8],
    ['.5', 0.5],
    ['1', 1],
    [1.3, 1.3],
    ['-0.9abc', -0.9],
  ])('%j gives %d', (text, expected) => {
    expect(parseZoom(text)).toBe(expected)
  })

  it.each(['', 'x1', 'abc', ' '])('%j gives NaN', (text) => {
    expect(parseZoom(text)).toBeNaN()
  })
})

describe('settings store', () => {
  it('starts at 1 with nothing stored, and initSettings leaves it there', () => {
    const { appZoom, initSettings } = useSettings()
    initSettings()
    expect(appZoom.value).toBe(1)
  })

  it.each([
    ['1.15', 1.15, '1.15'],
    [1, 1, '1'],
    ['1.00', 1, '1'],
    ['1.2500 ', 1.25, '1.25'],
    ['junk', NaN, 'NaN'],
  ])('setZoom(%j) sets %d and stores %j', (input, value, stored) => {
    const { appZoom, setZoom } = useSettings()
    setZoom(input)
    expect(appZoom.value).toBe(value)
    expect(localStorage.getItem('app_zoom')).toBe(stored)
  })

  it('initSettings reads the stored text leniently', () => {
    localStorage.setItem('app_zoom', '1.25x')
    const { appZoom, initSettings } = useSettings()
    initSettings()
    expect(appZoom.value).toBe(1.25)
  })

  it('initSettings ignores an empty stored text', () => {
    localStorage.setItem('app_zoom', '')
    const { appZoom, setZoom, initSettings } = useSettings()
    appZoom.value = 1.1
    initSettings()
    expect(appZoom.value).toBe(1.1)
    setZoom('0.9')
    expect(useSettings().appZoom.value).toBe(0.9)
  })

  it('works on the shared value without local storage', () => {
    const original = Object.getOwnPropertyDescriptor(window, 'localStorage')
    Object.defineProperty(window, 'localStorage', {
      configurable: true,
      get() {
        throw new DOMException('denied', 'SecurityError')
      },
    })
    try {
      const { appZoom, setZoom, initSettings } = useSettings()
      initSettings()
      expect(appZoom.value).toBe(1)
      setZoom('1.2')
      expect(appZoom.value).toBe(1.2)
    } finally {
      if (original) Object.defineProperty(window, 'localStorage', original)
      else delete (window as { localStorage?: Storage }).localStorage
    }
  })
})
