import { describe, expect, it } from 'vitest'
import { DEFAULT_HOST_SETTINGS, readHostSettings } from '../../state/host-settings'

describe('readHostSettings', () => {
  it.each([
    [
      'a full answer',
      {
        lan_bypass: false,
        start_at_login: true,
        close_to_tray: true,
        auto_connect: true,
        tunnel_mode: 'device',
        kill_switch: false,
      },
      {
        lan_bypass: false,
        start_at_login: true,
        close_to_tray: true,
        auto_connect: true,
        tunnel_mode: 'device',
        kill_switch: false,
      },
    ],
    [
      'keys of a newer host are left out',
      { lan_bypass: false, last_location: 3, theme: 'dark' },
      { ...DEFAULT_HOST_SETTINGS, lan_bypass: false },
    ],
    ['a partial answer keeps the defaults of the rest', { close_to_tray: true }, { ...DEFAULT_HOST_SETTINGS, close_to_tray: true }],
    ['an older host without the newer keys', { lan_bypass: false }, { ...DEFAULT_HOST_SETTINGS, lan_bypass: false }],
    ['a mode this page does not know', { tunnel_mode: 'full' }, DEFAULT_HOST_SETTINGS],
    ['a mode of the wrong type', { tunnel_mode: true, kill_switch: 'on' }, DEFAULT_HOST_SETTINGS],
    ['an ill-typed key keeps its default', { lan_bypass: 'false' }, DEFAULT_HOST_SETTINGS],
    ['an empty object', {}, DEFAULT_HOST_SETTINGS],
    ['no answer', null, DEFAULT_HOST_SETTINGS],
    ['a text', 'ok', DEFAULT_HOST_SETTINGS],
  ])('%s', (_name, answer, expected) => {
    expect(readHostSettings(answer)).toEqual(expected)
  })
})
