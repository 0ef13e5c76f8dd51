import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { parseZoom, usableZoom, useSettings } from '../../state/settings'

// Back to a fresh page: the default scale, nothing stored.
beforeEach(() => {
  useSettings().setZoom(1)
  localStorage.clear()
})
afterEach(() => localStorage.clear())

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
    ['junk', 1, '1'],
    ['2', 1, '1'],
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

  // A stored scale that is no number, or outside the slider's range, is not used.
  it.each([
    ['abc', 1],
    ['NaN', 1],
    ['Infinity', 1],
    ['0.79', 1],
    ['1.31', 1],
    ['5', 1],
    ['-1', 1],
    ['0.8', 0.8],
    ['1.3', 1.3],
    ['1.05', 1.05],
  ])('a stored %j is read as %d', (stored, zoom) => {
    localStorage.setItem('app_zoom', stored)
    const { appZoom, initSettings } = useSettings()
    appZoom.value = 1.1
    initSettings()
    expect(appZoom.value).toBe(zoom)
    expect(usableZoom(stored)).toBe(zoom)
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
