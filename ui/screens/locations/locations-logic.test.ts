import { describe, expect, it } from 'vitest'
import { makeServerEntries, splitFlag } from './server-entries'
import { extractShareLink, noLinkText } from './share-link'
import { filterEntries, madeUpLatency, optimalIndex, randomIndex, randomOtherIndex } from './search'
import { isMarked, latencyBadge, statusChip } from './tile-look'
import { cssUrl } from './background-image'

describe('splitFlag', () => {
  it.each([
    ['flag, blank, place', '🇩🇪 Германия', '🇩🇪', 'Германия'],
    ['blanks around', '  🇳🇱   Нидерланды  ', '🇳🇱', 'Нидерланды'],
    ['ZWJ sequence is one grapheme', '🏳️‍🌈 Радуга', '🏳️‍🌈', 'Радуга'],
    ['keycap sequence', '1️⃣ Первый', '1️⃣', 'Первый'],
    ['no emoji keeps its first letter', 'Москва', '', 'Москва'],
    ['a letter with a combining mark is no flag', 'е\u0301ж', '', 'е\u0301ж'],
    ['a pictograph', '🌍 Мир', '🌍', 'Мир'],
    ['a digit without keycap is no flag', '1 Первый', '', '1 Первый'],
    ['flag only', '🇫🇮', '🇫🇮', ''],
    ['empty', '   ', '', ''],
  ])('%s', (_n, raw, flag, name) => {
    expect(splitFlag(raw)).toEqual({ flag, name })
  })
})

describe('makeServerEntries', () => {
  const node = { id: 7, ip_address: '10.0.0.7', server_name: 'de-1', img_url: 'https://x/de.png', name: '🇩🇪 Германия' }

  it('keeps the service fields and order, starts without latency or link', () => {
    const entries = makeServerEntries([node, { ...node, id: 'b', name: '🇫🇮 Финляндия', img_url: '' }])
    expect(entries).toEqual([
      { id: 7, ip_address: '10.0.0.7', server_name: 'de-1', img_url: 'https://x/de.png', ping: null, flag: '🇩🇪', name: 'Германия' },
      { id: 'b', ip_address: '10.0.0.7', server_name: 'de-1', img_url: null, ping: null, flag: '🇫🇮', name: 'Финляндия' },
    ])
    expect('full_link' in entries[0]).toBe(false)
  })

  it.each([
    ['missing img_url', { id: 1, ip_address: 'a', server_name: 's', name: 'x' }],
    ['null img_url', { id: 1, ip_address: 'a', server_name: 's', name: 'x', img_url: null }],
    ['a number', { id: 1, ip_address: 'a', server_name: 's', name: 'x', img_url: 5 }],
    ['an object', { id: 1, ip_address: 'a', server_name: 's', name: 'x', img_url: { src: 'a.png' } }],
    ['true', { id: 1, ip_address: 'a', server_name: 's', name: 'x', img_url: true }],
  ])('%s gives null', (_n, n) => {
    expect(makeServerEntries([n])[0].img_url).toBeNull()
  })

  it.each([
    ['an object', { nodes: [node] }],
    ['a text', 'nodes'],
    ['null', null],
    ['a node without a text name', [node, { ...node, name: 5 }]],
    ['a null node', [null]],
  ])('refuses %s whole', (_n, answer) => {
    expect(() => makeServerEntries(answer)).toThrow(TypeError)
  })
})

describe('extractShareLink', () => {
  const link = 'vless://uuid@host:443?security=reality#x'
  it.each([
    ['vless_link', { vless_link: link, config: 'other' }, link],
    ['config when vless_link is empty', { vless_link: '', config: link }, link],
    ['config when vless_link is missing', { config: link }, link],
    ['config when vless_link is not a share link', { vless_link: 'ошибка', config: link }, link],
    ['first member otherwise', { url: link, other: 'x' }, link],
    ['first element of a list', [link, 'x'], link],
    ['bare text whole', link, link],
    ['empty text', '', null],
    ['a message text', 'Узел выключен', null],
    ['a link of another scheme', 'vmess://abc', null],
    ['a first member that is an object', { data: { vless_link: link } }, null],
    ['every member empty', { vless_link: '', config: null }, null],
    ['a detail only', { detail: 'Узел выключен' }, null],
    ['null', null, null],
    ['undefined', undefined, null],
    ['a number', 42, null],
  ])('%s', (_n, answer, expected) => {
    expect(extractShareLink(answer)).toBe(expected)
  })
})

describe('noLinkText', () => {
  it.each([
    ['detail text', { detail: 'Узел выключен' }, 'Узел выключен'],
    ['detail list', { detail: [{ msg: 'bad' }] }, 'bad'],
    ['message', { message: 'Нет подписки' }, 'Нет подписки'],
    ['detail before message', { detail: 'a', message: 'b' }, 'a'],
    ['nothing said', { vless_link: '' }, 'Сервер не вернул ссылку для подключения'],
    ['a text answer', 'oops', 'Сервер не вернул ссылку для подключения'],
    ['null', null, 'Сервер не вернул ссылку для подключения'],
  ])('%s', (_n, answer, text) => {
    expect(noLinkText(answer)).toBe(text)
  })
})

describe('filterEntries', () => {
  const entries = makeServerEntries([
    { id: 1, ip_address: '1.1.1.1', server_name: 'de', name: '🇩🇪 Германия' },
    { id: 2, ip_address: '2.2.2.2', server_name: 'nl', name: '🇳🇱 Нидерланды Амстердам' },
    { id: 3, ip_address: '3.3.3.3', server_name: 'us-w', name: '🇺🇸 USA West' },
    { id: 4, ip_address: '4.4.4.4', server_name: 'x', name: 'Жёлтое море' },
    { id: 5, ip_address: '5.5.5.5', server_name: 'y', name: '🇨🇳 Желтая река' },
  ])
  it.each([
    ['empty shows all in order', '', [1, 2, 3, 4, 5]],
    ['only blanks show all', '   ', [1, 2, 3, 4, 5]],
    ['lower case matches capitals', 'гер', [1]],
    ['upper case matches lower case', 'АМСТ', [2]],
    ['latin, mixed case', 'usa w', [3]],
    ['an inner blank counts', 'ы амс', [2]],
    ['flag is not searched', '🇩🇪', []],
    ['country code of the flag', 'NL', [2]],
    ['country code with blanks around', ' de ', [1]],
    ['part of a country code is not one', 'n', []],
    ['blanks around the query are trimmed', '  амс ', [2]],
    ['ё and е fold both ways', 'жёл', [4, 5]],
    ['е finds ё', 'желт', [4, 5]],
    ['server_name is not searched', 'us-w', []],
    ['ip is not searched', '2.2', []],
    ['no match', 'zzz', []],
  ])('%s', (_n, text, ids) => {
    expect(filterEntries(entries, text).map((e) => e.id)).toEqual(ids)
  })
})

describe('quick-connect choices', () => {
  const withPings = (pings: (number | 'Err' | null)[]) =>
    makeServerEntries(pings.map((_p, i) => ({ id: i + 1, ip_address: `10.0.0.${i}`, server_name: 's', name: `🇩🇪 N${i}` }))).map(
      (e, i) => Object.assign(e, { ping: pings[i] }),
    )
  it.each([
    ['before any answer: the first', [null, null, null], 0],
    ['an ERR first node is passed over', ['Err', 23, 21, 22], 2],
    ['lowest wins, a tie keeps the earlier', [40, 12, 12], 1],
    ['only failures: the first', ['Err', 'Err'], 0],
    ['0 ms is a measurement', [5, 0], 1],
  ] as const)('optimal: %s', (_n, pings, index) => {
    expect(optimalIndex(withPings([...pings]))).toBe(index)
  })

  it.each([
    // [case, connected id, random value, index]
    ['nothing connected: the whole list', null, 0, 0],
    ['the connected node is left out (low draw)', 1, 0, 1],
    ['the connected node is left out (high draw)', 4, 0.9999, 2],
    ['a middle node connected', 2, 0.34, 2],
    ['id as text from the host', '3', 0.9999, 3],
  ] as const)('random: %s', (_n, current, r, index) => {
    expect(randomOtherIndex(withPings([null, null, null, null]), current, () => r)).toBe(index)
  })

  it('random with one node connected: that node, nothing else to draw', () => {
    expect(randomOtherIndex(withPings([null]), 1, () => 0.5)).toBe(0)
  })
})

describe('random picks', () => {
  it.each([
    [0, 3, 0],
    [0.34, 3, 1],
    [0.9999, 3, 2],
  ])('random %s over %s entries gives %s', (r, n, i) => {
    expect(randomIndex(n, () => r)).toBe(i)
  })

  it.each([
    [0, 10, 39, 10],
    [0.9999, 10, 39, 39],
    [0, 35, 94, 35],
    [0.9999, 35, 94, 94],
    [0.5, 35, 94, 65],
  ])('random %s in %s..%s gives %s', (r, min, max, v) => {
    expect(madeUpLatency(min, max, () => r)).toBe(v)
  })
})

describe('latencyBadge', () => {
  it.each([
    [null, 'red', false, '...'],
    ['Err', 'red', false, 'ERR'],
    [0, 'green', true, '0 ms'],
    [79, 'green', true, '79 ms'],
    [80, 'yellow', true, '80 ms'],
    [149, 'yellow', true, '149 ms'],
    [150, 'red', true, '150 ms'],
    [2000, 'red', true, '2000 ms'],
  ] as const)('%s', (ping, dot, ring, label) => {
    expect(latencyBadge(ping)).toEqual({ dot, ring, label })
  })
})

describe('statusChip and marking', () => {
  it.each([
    // chosen, processing, connected
    [false, false, false, 'Доступно', 'green', 'green', null, false],
    [false, true, true, 'Доступно', 'green', 'green', null, false],
    [true, false, false, 'Доступно', 'green', 'green', null, false],
    [true, true, false, 'Соединение', 'yellow', 'yellow', 'yellow', true],
    [true, false, true, 'Подключено', 'purple', 'purple', 'purple', true],
    [true, true, true, 'Соединение', 'purple', 'purple', 'yellow', true],
  ] as const)('chosen=%s processing=%s connected=%s', (chosen, proc, conn, label, labelColour, dot, ring, marked) => {
    expect(statusChip(chosen, proc, conn)).toEqual({ label, labelColour, dot, ring })
    expect(isMarked(chosen, proc, conn)).toBe(marked)
  })

  it.each([
    // chosen, processing, connected: the warning only for the connected tile at rest
    [true, false, true, { label: 'Нет трафика', labelColour: 'amber', dot: 'amber', ring: null }],
    [true, true, true, { label: 'Соединение', labelColour: 'purple', dot: 'purple', ring: 'yellow' }],
    [false, false, true, { label: 'Доступно', labelColour: 'green', dot: 'green', ring: null }],
    [true, false, false, { label: 'Доступно', labelColour: 'green', dot: 'green', ring: null }],
  ] as const)('no traffic: chosen=%s processing=%s connected=%s', (chosen, proc, conn, chip) => {
    expect(statusChip(chosen, proc, conn, true)).toEqual(chip)
  })
})

describe('cssUrl', () => {
  it.each([
    ['plain address', 'https://cdn.example/de.png', 'url("https://cdn.example/de.png")'],
    ['quote cannot close the string', 'x") ; color: red; ("', 'url("x\\22 ) ; color: red; (\\22 ")'],
    ['backslash cannot escape the closing quote', 'a\\', 'url("a\\5c ")'],
    ['line break cannot end the string', 'a\nb', 'url("a\\a b")'],
    ['parentheses and semicolons are harmless inside quotes', 'a);b', 'url("a);b")'],
  ])('%s', (_n, address, css) => {
    expect(cssUrl(address)).toBe(css)
  })
})
