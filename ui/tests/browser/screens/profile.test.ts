import { describe, expect, it } from 'vitest'
import { freshEmail, NODES, PINGS } from './nodes'
import { saveScreenshot } from './screenshots'
import { countOf, tiles } from './page-reads'
import { eventually, openWindow, signInThroughApi, sharedWorld, webBase, type Window } from './world'

const NBSP = '\u00a0'

describe('profile screen against the account service', { timeout: 120_000 }, () => {
  const world = sharedWorld(NODES)

  async function user(kopecks?: { balance: number; rate: number }) {
    const email = freshEmail('profile')
    const token = await signInThroughApi(world().service, email)
    if (kopecks) {
      world().service.sql(
        `UPDATE users SET balance_kopecks = ${kopecks.balance}, daily_rate_kopecks = ${kopecks.rate} WHERE email = '${email}'`,
      )
    }
    return { email, token }
  }

  const figures = (w: Window) =>
    w.page.evaluate(() => {
      const text = (sel: string) => document.querySelector(sel)?.textContent ?? null
      const bar = document.querySelector<HTMLElement>('[data-figure="bar"]')
      return {
        balance: text('[data-figure="balance"]'),
        days: text('[data-figure="days"]'),
        rate: text('[data-figure="rate"]'),
        bar: bar?.style.width ?? null,
        code: (document.querySelector('[data-field="referral"]') as HTMLInputElement | null)?.value ?? null,
      }
    })

  const tokenValid = async (token: string) =>
    (await fetch(`${world().service.apiBase}/users/me`, { headers: { Authorization: `Bearer ${token}` } })).status

  it.each([
    // balance and rate in kopecks as the service keeps them
    ['the new user terms', undefined, { balance: '450,5', days: '30', rate: '15', bar: '100%' }],
    ['449 at 15', { balance: 44900, rate: 1500 }, { balance: '449', days: '29', rate: '15', bar: `${(29 / 30) * 100}%` }],
    ['10 at 15', { balance: 1000, rate: 1500 }, { balance: '10', days: '0', rate: '15', bar: '0%' }],
    [
      'one and a half million at 3.5',
      { balance: 150000050, rate: 350 },
      { balance: `1${NBSP}500${NBSP}000,5`, days: '428571', rate: '3.5', bar: '100%' },
    ],
    ['rate 0', { balance: 45000, rate: 0 }, { balance: '450', days: '0', rate: '0', bar: '0%' }],
    ['a debt: the amount owed, no days', { balance: -3000, rate: 1500 }, { balance: '30', days: '0', rate: '15', bar: '0%' }],
  ])('figures: %s', async (_case, kopecks, expected) => {
    const { token } = await user(kopecks)
    const w = await openWindow(world(), '/profile', { token })
    await eventually(() => figures(w).then((f) => f.balance)).not.toBeNull()
    const f = await figures(w)
    expect({ balance: f.balance, days: f.days, rate: f.rate }).toEqual({ ...expected, bar: undefined })
    expect(Number.parseFloat(f.bar!)).toBeCloseTo(Number.parseFloat(expected.bar), 3)
    expect(f.code).toMatch(/^\S+$/)
    await w.close()
  })

  it('copies the referral code and shows the check mark for 2000 ms', async () => {
    const { token } = await user()
    const w = await openWindow(world(), '/profile', { token })
    const { page } = w
    await page.waitForSelector('[data-field="referral"]')
    const code = await page.inputValue('[data-field="referral"]')
    await page.click('.copy')
    await eventually(() => countOf(page, '.copy.copied')).toBe(1)
    const shownAt = Date.now()
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(code)
    await eventually(() => countOf(page, '.copy.copied')).toBe(0)
    expect(Date.now() - shownAt).toBeGreaterThan(1500)
    await w.close()
  })

  it('the web site buttons open the site address itself', async () => {
    const { token } = await user()
    const w = await openWindow(world(), '/profile', { token })
    await w.page.click('button:has-text("Пополнить на сайте")')
    await w.page.click('button:has-text("Сбросить ключи на сайте →")')
    await eventually(async () => (await w.hostCalls()).filter((c) => c.cmd === 'opener.open_url').map((c) => c.args.url))
      .toEqual([await webBase(w.page), await webBase(w.page)])
    await w.close()
  })

  async function connectedWindow(token: string, confirm?: boolean) {
    const w = await openWindow(world(), '/locations', { token, host: { ping: PINGS }, confirm })
    await eventually(async () => (await tiles(w.page))['1']?.chip).toBe('Доступно')
    await w.page.click('.tile[data-id="1"]')
    await eventually(async () => (await tiles(w.page))['1']?.chip).toBe('Подключено')
    await w.page.click('.nav-bar__item:has-text("Профиль")')
    await w.page.waitForSelector('[data-figure="balance"]')
    return w
  }

  it('"Выйти" stops the tunnel, asks the service to end this sign-in, forgets the token and goes to "/"', async () => {
    const { token } = await user()
    const w = await connectedWindow(token)
    const before = (await w.hostCalls()).length
    const logout = w.page.waitForResponse((r) => r.url().endsWith('/users/me/logout'))
    await w.page.click('button:has-text("Выйти") >> nth=0')
    const answer = await logout
    expect(answer.request().method()).toBe('POST')
    expect(answer.request().headers().authorization).toBe(`Bearer ${token}`)
    await w.page.waitForURL((u) => u.pathname === '/')
    expect((await w.hostCalls()).slice(before).map((c) => c.cmd)).toContain('stop_vpn')
    expect(await w.page.evaluate(() => localStorage.getItem('vpn_token'))).toBeNull()
    await w.page.waitForSelector('.subtitle')
    // A service that offers the call has ended the sign-in; an older one (404) has not, and that is fine.
    expect(await tokenValid(token)).toBe(answer.status() === 404 ? 200 : 401)
    expect(w.dialogs).toEqual([])
    await w.close()
  })

  it.each([
    ['"Выйти"', 'button:has-text("Выйти") >> nth=0'],
    ['"Выйти везде"', 'button:has-text("Выйти везде")'],
  ])('%s while a connect is on its way ends with no tunnel, both buttons resting meanwhile', async (_n, button) => {
    const { token } = await user()
    // The start stays unanswered until both buttons have been seen resting.
    let answerStart = () => {}
    const until = new Promise<void>((resolve) => (answerStart = resolve))
    const w = await openWindow(world(), '/locations', { token, host: { ping: PINGS, startVpn: { until } }, confirm: true })
    await eventually(async () => (await tiles(w.page))['1']?.chip).toBe('Доступно')
    await w.page.click('.tile[data-id="1"]')
    await eventually(async () => (await w.hostCalls()).some((c) => c.cmd === 'start_vpn')).toBe(true)
    await w.page.click('.nav-bar__item:has-text("Профиль")')
    await w.page.waitForSelector('[data-figure="balance"]')
    await w.page.click(button)
    await eventually(() => w.page.locator('.row button:disabled').count()).toBe(2)
    answerStart()
    await w.page.waitForURL((u) => u.pathname === '/', { timeout: 30_000 })
    // The start answered after the stop was sent; the host ran them in that order.
    await eventually(() => w.held.running).toBe(false)
    const cmds = (await w.hostCalls()).filter((c) => c.cmd === 'start_vpn' || c.cmd === 'stop_vpn').map((c) => c.cmd)
    expect(cmds).toEqual(['start_vpn', 'stop_vpn'])
    expect(await w.page.evaluate(() => localStorage.getItem('vpn_token'))).toBeNull()
    await w.close()
  })

  it('a profile that cannot be loaded shows no figures, the reason and "Повторить"', async () => {
    const { token } = await user({ balance: 45000, rate: 1500 })
    const w = await openWindow(world(), '/profile', { token })
    await w.page.route('**/api/users/me', (r) =>
      r.fulfill({ status: 503, contentType: 'application/json', body: '{"detail":"База данных недоступна"}' }),
    )
    await w.page.reload()
    await eventually(() => figures(w)).toEqual({ balance: '—', days: '—', rate: '—', bar: '0%', code: '' })
    expect(await w.page.textContent('[data-profile-error] span')).toBe('База данных недоступна')
    await saveScreenshot(w.page, 'profile-failed-1')
    await w.page.unroute('**/api/users/me')
    await w.page.click('[data-profile-error] button:has-text("Повторить")')
    await eventually(() => figures(w).then((f) => [f.balance, f.days, f.rate])).toEqual(['450', '30', '15'])
    expect(await countOf(w.page, '[data-profile-error]')).toBe(0)
    await w.close()
  })

  it('"Выйти везде" declined: nothing is sent and nothing changes', async () => {
    const { token } = await user()
    const w = await openWindow(world(), '/profile', { token, confirm: false })
    const sent: string[] = []
    w.page.on('request', (r) => r.url().includes('logout-all') && sent.push(r.url()))
    await w.page.waitForSelector('[data-figure="balance"]')
    await w.page.click('button:has-text("Выйти везде")')
    await eventually(() => w.dialogs).toEqual(['Выйти со всех устройств?'])
    await w.page.waitForTimeout(300)
    expect(sent).toEqual([])
    expect(new URL(w.page.url()).pathname).toBe('/profile')
    expect(await w.page.evaluate(() => localStorage.getItem('vpn_token'))).toBe(token)
    await w.close()
  })

  it('"Выйти везде" accepted: the tunnel stops before the request, every sign-in ends', async () => {
    const { token } = await user()
    const w = await connectedWindow(token, true)
    const order: string[] = []
    w.page.on('request', (r) => r.url().includes('logout-all') && order.push('logout-all'))
    const stop = w.host!.handlers.stop_vpn
    w.host!.handlers.stop_vpn = (args) => {
      order.push('stop_vpn')
      return stop(args)
    }
    await w.page.click('button:has-text("Выйти везде")')
    await w.page.waitForURL((u) => u.pathname === '/')
    expect(order).toEqual(['stop_vpn', 'logout-all'])
    expect(w.dialogs).toEqual(['Выйти со всех устройств?'])
    expect(await w.page.evaluate(() => localStorage.getItem('vpn_token'))).toBeNull()
    expect(await tokenValid(token)).toBe(401)
    await w.close()
  })

  it('"Выйти везде" refused by the service: "Ошибка выхода" with its reason, then the 401 return to "/"', async () => {
    const { token } = await user()
    const w = await openWindow(world(), '/profile', { token, confirm: true, alertsInPage: true })
    await w.page.waitForSelector('[data-figure="balance"]')
    // Another device ended every sign-in meanwhile.
    await fetch(`${world().service.apiBase}/users/me/logout-all`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } })
    await w.page.click('button:has-text("Выйти везде")')
    await eventually(() => countOf(w.page, '.subtitle')).toBe(1)
    expect(w.dialogs).toEqual(['Выйти со всех устройств?'])
    const alerts = await w.alertsInPage()
    expect(alerts).toHaveLength(1)
    expect(alerts[0]).toMatch(/^Ошибка выхода: \S/)
    expect(await w.page.evaluate(() => localStorage.getItem('vpn_token'))).toBeNull()
    await w.close()
  })

  it('"Выйти везде" failing without a response says so and keeps the user signed in on the screen', async () => {
    const { token } = await user()
    const w = await openWindow(world(), '/profile', { token, confirm: true })
    await w.page.waitForSelector('[data-figure="balance"]')
    // The service cannot be made to send no answer; the line is cut here instead.
    await w.page.route('**/logout-all', (r) => r.abort('connectionrefused'))
    await w.page.click('button:has-text("Выйти везде")')
    await eventually(() => w.dialogs).toEqual(['Выйти со всех устройств?', 'Ошибка выхода: Сервис не отвечает: нет соединения'])
    expect(new URL(w.page.url()).pathname).toBe('/profile')
    expect(await w.page.evaluate(() => localStorage.getItem('vpn_token'))).toBe(token)
    expect(await w.page.locator('button:has-text("Выйти везде")').isDisabled()).toBe(false)
    await w.close()
  })

  it('a refused token on the profile request sends the window back to "/"', async () => {
    const { token } = await user()
    await fetch(`${world().service.apiBase}/users/me/logout-all`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } })
    const w = await openWindow(world(), '/profile', { token })
    await eventually(() => countOf(w.page, '.subtitle')).toBe(1)
    expect(new URL(w.page.url()).pathname).toBe('/')
    await w.close()
  })

  it.each([1, 1.3])('screenshot at scale %s', async (zoom) => {
    const { token } = await user()
    const w = await openWindow(world(), '/profile', { token, zoom })
    await w.page.waitForSelector('[data-figure="balance"]')
    await saveScreenshot(w.page, `profile-${zoom}`)
    // The navigation bar lies over the end of the main area: scroll it all the way.
    await w.page.locator('.profile').evaluate((el) => (el.parentElement!.scrollTop = 1e6))
    await saveScreenshot(w.page, `profile-bottom-${zoom}`)
    const cards = await w.page.locator('.card, .row').evaluateAll((els) =>
      els.map((e) => e.getBoundingClientRect()).map((r) => [Math.round(r.left), Math.round(r.right)]),
    )
    expect(cards.every(([l, r]) => l >= 0 && r <= 350)).toBe(true)
    await w.close()
  })
})
