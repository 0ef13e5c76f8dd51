import { describe, expect, it } from 'vitest'
import { freshEmail, NODES } from './nodes'
import { saveScreenshot } from './screenshots'
import { textOf } from './page-reads'
import { eventually, openWindow, sharedWorld } from './world'

const SENT_LINE = /^Код уже отправлен\. Новый можно запросить через (\d+) с$/

describe('sign-in on a bad day: the code field and failures at code check', { timeout: 30_000 }, () => {
  const world = sharedWorld(NODES)

  async function atCodeStep() {
    const w = await openWindow(world(), '/')
    const email = freshEmail('badday')
    await w.page.fill('input[type=email]', email)
    await w.page.press('input[type=email]', 'Enter')
    await w.page.waitForSelector('input[name=code]')
    return { w, page: w.page, email }
  }

  it('takes the digits out of what is typed or pasted, up to six, with a digit keyboard', async () => {
    const { w, page } = await atCodeStep()
    const field = page.locator('input[name=code]')
    expect(await field.getAttribute('inputmode')).toBe('numeric')
    expect(await field.getAttribute('autocomplete')).toBe('one-time-code')
    const cases: [string, string][] = [
      ['123 456', '123456'],
      [' 123456', '123456'],
      ['12-34-56-78', '123456'],
      ['код: 98 76', '9876'],
    ]
    for (const [pasted, kept] of cases) {
      await field.fill('')
      await page.evaluate((text) => {
        // A real paste: the browser inserts the clipboard text as one input.
        const el = document.querySelector<HTMLInputElement>('input[name=code]')!
        el.focus()
        document.execCommand('insertText', false, text)
      }, pasted)
      expect([pasted, await field.inputValue()]).toEqual([pasted, kept])
    }
    await field.fill('')
    await field.pressSequentially('1a2 3b4.5 6 7')
    expect(await field.inputValue()).toBe('123456')
    await w.close()
  })

  it.each([
    // [case, how the verify call fails, text shown]
    ['a reset connection', { abort: 'connectionreset' }, 'Сервис не отвечает: нет соединения'],
    ['a 502 HTML page', { status: 502, contentType: 'text/html', body: '<html><body>Bad Gateway</body></html>' }, 'Ошибка сервиса (502)'],
    ['an empty 500', { status: 500, contentType: 'text/plain', body: '' }, 'Ошибка сервиса (500)'],
  ] as const)('code check fails with %s: says so, not "Неверный код"', async (_case, failure, expected) => {
    const { w, page } = await atCodeStep()
    await page.route('**/auth/verify', (r) =>
      'abort' in failure ? r.abort(failure.abort) : r.fulfill({ status: failure.status, contentType: failure.contentType, body: failure.body }),
    )
    await page.fill('input[name=code]', '123456')
    await page.press('input[name=code]', 'Enter')
    await eventually(() => textOf(page, '.error-box')).toBe(expected)
    await w.close()
  })

  it('the service\'s own refusal still reads "Неверный код"', async () => {
    const { w, page, email } = await atCodeStep()
    const right = await world().service.latestCode(email)
    await page.fill('input[name=code]', right === '000000' ? '111111' : '000000')
    await page.press('input[name=code]', 'Enter')
    await eventually(() => textOf(page, '.error-box')).toBe('Неверный код')
    await w.close()
  })
})

describe('sign-in while a code is still fresh at the service', { timeout: 40_000 }, () => {
  const world = sharedWorld(NODES, { codeCooldown: 60 })

  const noticeSeconds = async (page: import('playwright-core').Page) => {
    const m = SENT_LINE.exec((await textOf(page, '[data-notice]')) ?? '')
    return m ? Number(m[1]) : null
  }

  it.each([
    ['"Ввести другой email" and the same address again', false],
    ['a reload mid-sign-in and the same address again', true],
  ])('%s: the code step with the line, a live countdown, and the mailed code still signs in', async (_case, reload) => {
    const w = await openWindow(world(), '/')
    const { page } = w
    const email = freshEmail('cooldown')
    await page.fill('input[type=email]', email)
    await page.press('input[type=email]', 'Enter')
    await page.waitForSelector('input[name=code]')
    if (reload) await page.reload()
    else await page.click('text=Ввести другой email')
    await page.waitForSelector('input[type=email]')
    await page.fill('input[type=email]', email)
    await page.press('input[type=email]', 'Enter')

    await eventually(() => textOf(page, '.subtitle')).toBe(`Код отправлен на ${email}`)
    await eventually(() => noticeSeconds(page)).not.toBeNull()
    const first = (await noticeSeconds(page))!
    expect(first).toBeGreaterThan(0)
    expect(await textOf(page, '.error-box')).toBeNull()
    const resend = page.locator('[data-resend]')
    expect(await resend.isDisabled()).toBe(true)
    expect(await resend.textContent()).toMatch(/^\s*Отправить код ещё раз \(\d+ с\)\s*$/)
    if (!reload) await saveScreenshot(page, 'signin-code-already-sent')
    // The seconds go down while the user looks.
    await eventually(() => noticeSeconds(page), { timeout: 20_000 }).toBeLessThan(first)

    await page.fill('input[name=code]', await world().service.latestCode(email))
    await page.press('input[name=code]', 'Enter')
    await page.waitForURL('**/locations')
    await w.close()
  })
})
