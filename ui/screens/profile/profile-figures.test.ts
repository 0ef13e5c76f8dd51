import { describe, expect, it } from 'vitest'
import { balanceText, barWidth, daysLeft, rateText } from './profile-figures'

const NBSP = '\u00a0'

describe('balance card figures', () => {
  it.each([
    // balance, daily_rate, days, bar %
    [450, 15, 30, 100],
    [449, 15, 29, (29 / 30) * 100],
    [10, 15, 0, 0],
    [9000, 15, 600, 100],
    [450, 0, 0, 0],
    [450, undefined, 0, 0],
    [0, 15, 0, 0],
    [undefined, 15, 0, 0],
    [-10, 15, -1, 0],
    [-600, 15, -40, 0],
  ])('balance %s at rate %s: %s days, bar %s%%', (balance, daily_rate, days, bar) => {
    const d = daysLeft({ balance, daily_rate })
    expect(d).toBe(days)
    expect(barWidth(d)).toBeCloseTo(bar, 6)
  })

  it('no profile gives 0 days', () => {
    expect(daysLeft(null)).toBe(0)
    expect(daysLeft(undefined)).toBe(0)
  })

  it.each([
    [1500000.5, `1${NBSP}500${NBSP}000,5`],
    [1500, `1${NBSP}500`],
    [12345.6789, `12${NBSP}345,679`],
    [450, '450'],
    [-10, '-10'],
    [0, '0'],
    [undefined, '0'],
    [null, '0'],
  ])('balance %s reads %j', (balance, text) => {
    expect(balanceText({ balance })).toBe(text)
  })

  it.each([
    [3.5, '3.5'],
    [1500, '1500'],
    [0, '0'],
    [undefined, '0'],
  ])('rate %s reads %j', (daily_rate, text) => {
    expect(rateText({ daily_rate })).toBe(text)
  })
})
