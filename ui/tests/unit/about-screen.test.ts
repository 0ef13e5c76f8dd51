import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import AboutScreen from '../../screens/AboutScreen.vue'
import { DEFAULT_WEB_BASE, SUPPORT_URL } from '../../service/config'
import { useSettings } from '../../state/settings'
import { installHostDouble, type HostDouble } from '../support/host-double'

let host: HostDouble | null = null

function withWebBase(webBase: string) {
  window.__CN_CONFIG__ = {
    public: { apiBase: '', webBase },
    app: { baseURL: '/', buildId: 'x', buildAssetsDir: '/assets/', cdnURL: '' },
  }
}

beforeEach(() => {
  localStorage.clear()
  withWebBase('https://site.example.test/ru')
})

afterEach(() => {
  host?.remove()
  host = null
  useSettings().setZoom(1)
  localStorage.clear()
})

const versionText = (w: ReturnType<typeof mount>) => w.get('[data-version]').text()
const percentText = (w: ReturnType<typeof mount>) => w.get('[data-zoom-percent]').text()

describe('about screen', () => {
  it('shows no version until the host answers, then the host version', async () => {
    let answer!: (v: string) => void
    host = installHostDouble({ 'app.version': () => new Promise((r) => (answer = r)) })
    const w = mount(AboutScreen)
    expect(w.find('[data-version]').exists()).toBe(false)
    answer('0.1.0')
    await flushPromises()
    expect(versionText(w)).toBe('Версия 0.1.0')
    expect(host.calls[0]).toEqual({ cmd: 'app.version', args: {} })
  })

  it('shows no version outside the host, where the query fails', async () => {
    const w = mount(AboutScreen)
    await flushPromises()
    expect(w.find('[data-version]').exists()).toBe(false)
  })

  it('shows the fixed texts', () => {
    const text = mount(AboutScreen).text()
    for (const part of [
      'CorvaneNet',
      'Масштаб интерфейса',
      'XTLS-Reality',
      'Передовой протокол VLESS маскирует VPN-трафик под обычные переходы на разрешенные сайты.',
      'Системы DPI провайдеров не видят разницы, делая блокировку технически невозможной. Вы всегда на связи.',
      'Поддержка',
      'Наш Сайт',
    ]) {
      expect(text).toContain(part)
    }
  })

  it.each([
    [0.8, '80%'],
    [1, '100%'],
    [1.05, '105%'],
    [1.15, '115%'],
    [1.3, '130%'],
    [1.234, '123%'],
  ])('scale %d reads %s', async (zoom, percent) => {
    useSettings().appZoom.value = zoom
    const w = mount(AboutScreen)
    expect(percentText(w)).toBe(percent)
  })

  it('slider steps store each value and move the shared scale while dragging', async () => {
    const w = mount(AboutScreen)
    const slider = w.get('input[type="range"]')
    expect(slider.attributes()).toMatchObject({ min: '0.8', max: '1.3', step: '0.05' })
    const stored: (string | null)[] = []
    for (const v of ['1.05', '1.1', '1.15']) {
      await slider.setValue(v)
      stored.push(localStorage.getItem('app_zoom'))
    }
    expect(stored).toEqual(['1.05', '1.1', '1.15'])
    expect(useSettings().appZoom.value).toBe(1.15)
    expect(percentText(w)).toBe('115%')
  })

  it('slider follows the scale when it changes elsewhere', async () => {
    const w = mount(AboutScreen)
    useSettings().setZoom('0.9')
    await flushPromises()
    expect((w.get('input[type="range"]').element as HTMLInputElement).value).toBe('0.9')
  })

  it.each([
    ['Поддержка', 'https://site.example.test/ru', SUPPORT_URL],
    ['Наш Сайт', 'https://site.example.test/ru', 'https://site.example.test/ru'],
    ['Наш Сайт', '', DEFAULT_WEB_BASE],
  ])('"%s" with webBase %j opens %s through the host', async (label, webBase, url) => {
    withWebBase(webBase)
    host = installHostDouble({ 'app.version': () => '0.1.0', 'opener.open_url': () => null })
    const w = mount(AboutScreen)
    await w.findAll('button').find((b) => b.text() === label)!.trigger('click')
    await flushPromises()
    expect(host.calls.filter((c) => c.cmd === 'opener.open_url')).toEqual([{ cmd: 'opener.open_url', args: { url } }])
  })

  it.each([
    ['Поддержка', 'Не удалось открыть Telegram'],
    ['Наш Сайт', 'Не удалось открыть сайт'],
  ])('a refused "%s" is only logged', async (label, line) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    host = installHostDouble({ 'app.version': () => '0.1.0', 'opener.open_url': () => Promise.reject('refused') })
    const w = mount(AboutScreen)
    await w.findAll('button').find((b) => b.text() === label)!.trigger('click')
    await flushPromises()
    expect(log).toHaveBeenCalledWith(line, 'refused')
    expect(w.text()).not.toContain('refused')
  })
})
