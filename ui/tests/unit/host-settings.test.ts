import { describe, expect, it } from 'vitest'
import { DEFAULT_HOST_SETTINGS, readHostSettings } from '../../state/host-settings'

describe('readHostSettings', () => {
  it.each([
    ['a full answer', { lan_bypass: false, auto_connect: true }, { lan_bypass: false, auto_connect: true }],
    ['a host without auto-connect', { lan_bypass: false }, { lan_bypass: false, auto_connect: false }],
    [
      'keys of a newer host are left out',
      { lan_bypass: false, auto_connect: false, last_location: 3, tunnel_mode: 'full' },
      { lan_bypass: false, auto_connect: false },
    ],
    ['an ill-typed key keeps its default', { lan_bypass: 'false' }, DEFAULT_HOST_SETTINGS],
    ['an empty object', {}, DEFAULT_HOST_SETTINGS],
    ['no answer', null, DEFAULT_HOST_SETTINGS],
    ['a text', 'ok', DEFAULT_HOST_SETTINGS],
  ])('%s', (_name, answer, expected) => {
    expect(readHostSettings(answer)).toEqual(expected)
  })
})
