import { describe, expect, it } from 'vitest'
import { detailText, signInErrorText } from './detail-text'

// Errors shaped like the fetch helper's: the parsed body sits in `data`.
const failed = (data: unknown) => Object.assign(new Error('[POST] "x": 400 Bad Request'), { data })

describe('detailText', () => {
  it.each([
    ['a text as it is', 'Код истёк', 'Код истёк'],
    ['first msg of a list', [{ msg: 'первая' }, { msg: 'вторая' }], 'первая'],
    ['list whose first element has no msg as JSON', [{ loc: ['body'] }], '[{"loc":["body"]}]'],
    ['list whose first msg is empty as JSON', [{ msg: '' }], '[{"msg":""}]'],
    ['empty list as JSON', [], '[]'],
    ['object as JSON', { reason: 'x' }, '{"reason":"x"}'],
    ['number as JSON', 42, '42'],
    ['empty text gives nothing', '', ''],
    ['null gives nothing', null, ''],
    ['absent gives nothing', undefined, ''],
    ['false gives nothing', false, ''],
  ])('%s', (_name, detail, expected) => {
    expect(detailText(detail)).toBe(expected)
  })
})

describe('signInErrorText', () => {
  it.each([
    ['detail text', failed({ detail: 'Неверный email' }), 'Неверный email'],
    ['detail list', failed({ detail: [{ msg: 'value is not a valid email' }] }), 'value is not a valid email'],
    ['body without detail', failed({ error: 'x' }), 'Ошибка при отправке кода'],
    ['body that is text', failed('Bad Gateway'), 'Ошибка при отправке кода'],
    ['no response at all', new TypeError('fetch failed'), 'Ошибка при отправке кода'],
    ['empty detail', failed({ detail: '' }), 'Ошибка при отправке кода'],
  ])('%s', (_name, err, expected) => {
    expect(signInErrorText(err, 'Ошибка при отправке кода')).toBe(expected)
  })
})
