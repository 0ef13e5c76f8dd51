import { describe, expect, it } from 'vitest'
import { SUPPORT_URL } from '../../../service/config'
import { freshEmail, NODES } from './nodes'
import { saveScreenshot } from './screenshots'
import { distDir, startStaticServer } from '../harness'
import { countOf, textOf, tiles } from './page-reads'
import { eventually, openWindow, signInThroughApi, sharedWorld, webBase } from './world'

describe('sign-in screen against the account service', { timeout: 120_000 }, () => {
  const world = sharedWorld(NODES)

  it('signs in with the code from the outbox, through a wrong code and "Ввести другой email"', async () => {
    const w = await openWindow(world(), '/')
    const { page } = w
    const email = freshEmail('signin')
    const errorBox = page.locator('.error-box')
    const submit = page.locator('button[type=submit]')

    await eventually(() => textOf(page, '.subtitle')).toBe('Авторизация по Email')
    await page.fill('input[type=email]', email)
    await page.press('input[type=email]', 'Enter')
    await eventually(() => textOf(page, '.subtitle')).toBe(`Код отправлен на ${email}`)

    // Five characters cannot be sent, neither by the button nor by Enter.
    await page.fill('input[name=code]', '12345')
    expect(await submit.isDisabled()).toBe(true)
    await page.press('input[name=code]', 'Enter')
    await page.waitForTimeout(200)
    expect(await errorBox.count()).toBe(0)

    const right = await world().service.latestCode(email)
    const wrong = right === '000000' ? '111111' : '000000'
    await page.fill('input[name=code]', wrong)
    await submit.click()
    await eventually(() => errorBox.textContent()).toBe('Неверный код')
    expect(await page.evaluate(() => localStorage.getItem('vpn_token'))).toBeNull()

    // Back to the address: it stays, and so does the last error.
    await page.click('text=Ввести другой email')
    await eventually(() => textOf(page, '.subtitle')).toBe('Авторизация по Email')
    expect(await page.inputValue('input[type=email]')).toBe(email)
    expect(await errorBox.textContent()).toBe('Неверный код')

    await page.click('button:has-text("Получить код")')
    await eventually(() => textOf(page, '.subtitle')).toBe(`Код отправлен на ${email}`)
    expect(await errorBox.count()).toBe(0)
    expect(await page.inputValue('input[name=code]')).toBe('')
    const code = await world().service.latestCode(email)
    await page.fill('input[name=code]', code)
    await page.press('input[name=code]', 'Enter')

    await page.waitForURL('**/locations')
    const token = await page.evaluate(() => localStorage.getItem('vpn_token'))
    const me = await fetch(`${world().service.apiBase}/users/me`, { headers: { Authorization: `Bearer ${token}` } })
    expect(me.status).toBe(200)
    await w.close()
  })

  it.each([
    // [case, e-mail, how the request fails, expected text]
    ['the service refuses the address: its detail', 'user@localhost', null, 'Некорректный email'],
    ['no response at all: says so', 'x@example.com', 'abort', 'Сервис не отвечает: нет соединения'],
  ])('code request fails, %s', async (_case, email, failure, expected) => {
    const w = await openWindow(world(), '/')
    const { page } = w
    // Only the no-response case cuts the line: the service cannot be made to send no answer.
    if (failure === 'abort') await page.route('**/auth/request-code', (r) => r.abort('connectionrefused'))
    await page.fill('input[type=email]', email as string)
    await page.click('button[type=submit]')
    await eventually(() => textOf(page, '.error-box')).toBe(expected)
    expect(await page.locator('.subtitle').textContent()).toBe('Авторизация по Email')
    expect(await page.locator('button[type=submit]').isDisabled()).toBe(false)
    await w.close()
  })

  it('shows a spinning ring in the button while the request runs', async () => {
    const w = await openWindow(world(), '/')
    const { page } = w
    let release!: () => void
    const held = new Promise<void>((r) => (release = r))
    await page.route('**/auth/request-code', async (route) => {
      await held
      await route.continue()
    })
    await page.fill('input[type=email]', freshEmail('busy'))
    await page.click('button[type=submit]')
    await eventually(() => countOf(page, 'button[type=submit] .spinner-ring')).toBe(1)
    expect(await page.locator('button[type=submit]').isDisabled()).toBe(true)
    release()
    await page.waitForSelector('input[name=code]')
    await w.close()
  })

  it('forwards to "/locations" at once when a token is stored', async () => {
    const token = await signInThroughApi(world().service, freshEmail('stored'))
    const w = await openWindow(world(), '/', { token })
    const authCalls: string[] = []
    w.page.on('request', (r) => r.url().includes('/auth/') && authCalls.push(r.url()))
    await w.page.waitForURL('**/locations')
    expect(authCalls).toEqual([])
    await w.close()
  })

  it('footer buttons open the support channel and the web site through the host', async () => {
    const w = await openWindow(world(), '/')
    await w.page.click('button:has-text("Telegram")')
    await w.page.click('button:has-text("Наш сайт")')
    await eventually(async () => (await w.hostCalls()).filter((c) => c.cmd === 'opener.open_url').map((c) => c.args.url))
      .toEqual([SUPPORT_URL, await webBase(w.page)])
    await w.close()
  })

  it.each([1, 1.3])('fits the window at scale %s', async (zoom) => {
    const w = await openWindow(world(), '/', { zoom })
    const { page } = w
    await saveScreenshot(page, `signin-step1-${zoom}`)
    await page.fill('input[type=email]', 'user@localhost')
    await page.click('button[type=submit]')
    await page.waitForSelector('.error-box')
    await page.fill('input[type=email]', freshEmail('fit'))
    await page.click('button[type=submit]')
    await page.waitForSelector('input[name=code]')
    await page.fill('input[name=code]', '000000')
    await page.click('button[type=submit]')
    await page.waitForSelector('.error-box')
    await saveScreenshot(page, `signin-step2-error-${zoom}`)
    // The blank frame clips and never scrolls: the whole card must be inside the window.
    const box = await page.locator('.card').boundingBox()
    expect(box!.y).toBeGreaterThanOrEqual(0)
    expect(box!.y + box!.height).toBeLessThanOrEqual(650)
    await w.close()
  })

  /** The focused element: its description and whether a focus ring is drawn. */
  const focused = (w: { page: import('playwright-core').Page }) =>
    w.page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null
      if (!el || el === document.body) return { what: 'none', ring: false }
      const style = getComputedStyle(el)
      const what = el.matches('input')
        ? `input:${(el as HTMLInputElement).name || (el as HTMLInputElement).type}`
        : el.matches('.tile')
          ? `tile:${el.dataset.id}`
          : `${el.tagName.toLowerCase()}:${el.textContent?.trim()}`
      return { what, ring: style.outlineStyle !== 'none' && Number.parseFloat(style.outlineWidth) > 0 }
    })

  /** Presses Tab until `want` has the focus; fails after a full round. */
  async function tabTo(w: { page: import('playwright-core').Page }, want: string): Promise<{ what: string; ring: boolean }> {
    for (let i = 0; i < 30; i++) {
      await w.page.keyboard.press('Tab')
      const f = await focused(w)
      if (f.what === want) return f
    }
    throw new Error(`Tab never reached ${want}`)
  }

  it('keyboard only: sign in, connect to a tile, disconnect, each focus visible', async () => {
    const w = await openWindow(world(), '/')
    const { page } = w
    const email = freshEmail('keys')
    // The e-mail field has the focus as soon as the step shows.
    await eventually(() => focused(w).then((f) => f.what)).toBe('input:email')
    await page.keyboard.type(email)
    await page.keyboard.press('Enter')
    await eventually(() => textOf(page, '.subtitle')).toBe(`Код отправлен на ${email}`)
    // ...and so has the code field on the next step.
    await eventually(() => focused(w).then((f) => f.what)).toBe('input:code')
    await page.keyboard.type(await world().service.latestCode(email))
    await page.keyboard.press('Enter')
    await page.waitForURL('**/locations')

    await eventually(async () => Object.keys(await tiles(page))).toEqual(['1', '2', '3', '4'])
    const onTile = await tabTo(w, 'tile:2')
    expect(onTile.ring).toBe(true)
    await page.keyboard.press('Enter')
    await eventually(async () => (await tiles(page))['2'].chip).toBe('Подключено')
    const onBar = await tabTo(w, 'button:Отключить CorvaneNet')
    expect(onBar.ring).toBe(true)
    await page.keyboard.press('Space')
    await eventually(() => countOf(page, '.bar .disconnect')).toBe(0)
    expect((await w.hostCalls()).filter((c) => c.cmd === 'start_vpn' || c.cmd === 'stop_vpn').map((c) => c.cmd)).toEqual([
      'start_vpn',
      'stop_vpn',
    ])
    // The navigation bar is reached the same way.
    await tabTo(w, 'a:Профиль')
    await page.keyboard.press('Enter')
    await page.waitForURL('**/profile')
    await w.close()
  })

  it('a verify answer of 200 without a usable token asks for a new code', async () => {
    const w = await openWindow(world(), '/')
    const { page } = w
    await page.route('**/auth/verify', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: '{"token_type":"bearer"}' }))
    await page.fill('input[type=email]', freshEmail('notoken'))
    await page.press('input[type=email]', 'Enter')
    await page.waitForSelector('input[name=code]')
    await page.fill('input[name=code]', '123456')
    await page.press('input[name=code]', 'Enter')
    await eventually(() => textOf(page, '.error-box')).toBe('Вход не удался: сервис не выдал ключ доступа. Запросите новый код')
    expect(await page.evaluate(() => localStorage.getItem('vpn_token'))).toBeNull()
    expect(new URL(page.url()).pathname).toBe('/')
    await w.close()
  })

  it('an apiBase ending in "/" works for sign-in and the screens after it', async () => {
    const slashed = await startStaticServer(distDir, { apiBase: `${world().service.apiBase}/` })
    try {
      const w = await openWindow({ ...world(), server: slashed }, '/')
      const { page } = w
      const email = freshEmail('slash')
      const paths: string[] = []
      page.on('request', (r) => r.url().startsWith(world().service.apiBase) && paths.push(new URL(r.url()).pathname))
      await page.fill('input[type=email]', email)
      await page.press('input[type=email]', 'Enter')
      await page.waitForSelector('input[name=code]')
      await page.fill('input[name=code]', await world().service.latestCode(email))
      await page.press('input[name=code]', 'Enter')
      await page.waitForURL('**/locations')
      await eventually(async () => Object.keys(await tiles(page)).length).toBe(4)
      expect(paths.filter((p) => p.includes('//'))).toEqual([])
      expect(paths).toEqual(expect.arrayContaining(['/api/auth/request-code', '/api/auth/verify', '/api/nodes/']))
      await w.close()
    } finally {
      await slashed.close()
    }
  })
})
