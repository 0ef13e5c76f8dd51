import { describe, expect, it } from 'vitest'
import { freshEmail, NODES } from './nodes'
import { countOf, textOf } from './page-reads'
import { eventually, openWindow, signInThroughApi, sharedWorld } from './world'

describe('profile on a bad day', { timeout: 40_000 }, () => {
  const world = sharedWorld(NODES)

  async function userWith(kopecks?: { balance: number; rate: number }) {
    const email = freshEmail('profbad')
    const token = await signInThroughApi(world().service, email)
    if (kopecks) {
      world().service.sql(
        `UPDATE users SET balance_kopecks = ${kopecks.balance}, daily_rate_kopecks = ${kopecks.rate} WHERE email = '${email}'`,
      )
    }
    return token
  }

  const card = (page: import('playwright-core').Page) =>
    page.evaluate(() => {
      const text = (sel: string) => document.querySelector(sel)?.textContent?.trim() ?? null
      return {
        label: text('[data-figure="label"]'),
        balance: text('[data-figure="balance"]'),
        days: text('[data-figure="days"]'),
        word: text('[data-figure="days-word"]'),
      }
    })

  it.each([
    // [case, balance and rate in kopecks, what the card reads]
    ['1 день', { balance: 1500, rate: 1500 }, { label: 'Баланс счета', balance: '15', days: '1', word: 'день' }],
    ['2 дня', { balance: 3000, rate: 1500 }, { label: 'Баланс счета', balance: '30', days: '2', word: 'дня' }],
    ['5 дней', { balance: 7500, rate: 1500 }, { label: 'Баланс счета', balance: '75', days: '5', word: 'дней' }],
    ['11 дней', { balance: 1100, rate: 100 }, { label: 'Баланс счета', balance: '11', days: '11', word: 'дней' }],
    ['21 день', { balance: 2100, rate: 100 }, { label: 'Баланс счета', balance: '21', days: '21', word: 'день' }],
    ['0 дней', { balance: 1000, rate: 1500 }, { label: 'Баланс счета', balance: '10', days: '0', word: 'дней' }],
    ['a debt', { balance: -4500, rate: 1500 }, { label: 'Долг', balance: '45', days: '0', word: 'дней' }],
  ])('days in Russian plural forms: %s', async (_case, kopecks, expected) => {
    const w = await openWindow(world(), '/profile', { token: await userWith(kopecks) })
    await eventually(() => card(w.page).then((c) => c.balance)).not.toBeNull()
    expect(await card(w.page)).toEqual(expected)
    await w.close()
  })

  it.each([
    ['a 200 HTML page', { status: 200, contentType: 'text/html', body: '<!doctype html><title>Portal</title><p>Login</p>' }],
    ['a 200 object without figures', { status: 200, contentType: 'application/json', body: '{"ok":true}' }],
    ['a 200 list', { status: 200, contentType: 'application/json', body: '[]' }],
  ])('an unreadable profile answer (%s) is a failed load, not "0 ₽"', async (_case, answer) => {
    const token = await userWith({ balance: 45000, rate: 1500 })
    const w = await openWindow(world(), '/profile', {
      token,
      beforeLoad: (p) => p.route('**/api/users/me', (r) => r.fulfill(answer)),
    })
    const { page } = w
    await eventually(() => textOf(page, '[data-profile-error] span')).toBe('Сервис вернул непонятный ответ')
    expect(await card(page)).toMatchObject({ balance: '—', days: '—' })
    expect(await textOf(page, '[data-profile-error] button')).toBe('Повторить')
    await page.unroute('**/api/users/me')
    await page.click('[data-profile-error] button')
    await eventually(() => card(page)).toMatchObject({ balance: '450', days: '30', word: 'дней' })
    await w.close()
  })

  it('no invited count is shown, since the service never gives one', async () => {
    const w = await openWindow(world(), '/profile', { token: await userWith() })
    await w.page.waitForSelector('[data-field="referral"]')
    expect(await countOf(w.page, '[data-invited]')).toBe(0)
    expect(await textOf(w.page, '.profile')).not.toContain('Приглашено')
    await w.close()
  })
})
