import { UNREACHABLE_TEXT } from '../../state/nodes'
import type { ServerEntry } from '../../state/server-entry'

// Lower case with ё folded into е: people type either.
const fold = (text: string) => text.toLowerCase().replaceAll('ё', 'е')

const RI_BASE = 0x1f1e6
/** "de" for 🇩🇪; "" when the flag is not a pair of regional indicators. */
export function countryCode(flag: string): string {
  const points = Array.from(flag, (c) => c.codePointAt(0)! - RI_BASE)
  if (points.length !== 2 || points.some((p) => p < 0 || p > 25)) return ''
  return String.fromCharCode(...points.map((p) => 97 + p))
}

// Folded name and country code per entry, made once: a keystroke on a long list only compares.
const keys = new WeakMap<ServerEntry, { name: string; code: string; from: string }>()
function searchKey(entry: ServerEntry) {
  let key = keys.get(entry)
  if (!key || key.from !== entry.name) {
    key = { name: fold(entry.name), code: countryCode(entry.flag), from: entry.name }
    keys.set(entry, key)
  }
  return key
}

/**
 * Entries whose `name` contains the trimmed search text (lower case, ё as е),
 * or whose flag's country code is that text.
 */
export function filterEntries(entries: readonly ServerEntry[], text: string): ServerEntry[] {
  const needle = fold(text.trim())
  if (needle === '') return entries.slice()
  return entries.filter((e) => {
    const key = searchKey(e)
    return key.name.includes(needle) || key.code === needle
  })
}

/** "Оптимальная": the lowest latency measured among the nodes that answered; before any answer, the first. */
export function optimalIndex(entries: readonly ServerEntry[]): number {
  let best = 0
  let bestMs = Infinity
  entries.forEach((e, i) => {
    if (typeof e.ping === 'number' && e.ping < bestMs) {
      best = i
      bestMs = e.ping
    }
  })
  return best
}

/**
 * "Случайная": a uniform draw among the entries other than `current` (the
 * node already connected), so a press always changes something. With no
 * other entry, the only one.
 */
export function randomOtherIndex(
  entries: readonly ServerEntry[],
  current: ServerEntry['id'] | null,
  random: () => number = Math.random,
): number {
  const others = entries.flatMap((e, i) => (current !== null && String(e.id) === String(current) ? [] : [i]))
  if (others.length === 0) return 0
  return others[randomIndex(others.length, random)]
}

/** Uniform index into a list of `count` items. */
export function randomIndex(count: number, random: () => number = Math.random): number {
  return Math.floor(random() * count)
}

/** A whole number drawn uniformly from min to max, both included. */
export function madeUpLatency(min: number, max: number, random: () => number = Math.random): number {
  return min + Math.floor(random() * (max - min + 1))
}

/** Why a quick-connect button cannot connect while the list is empty; `loadError` says why the load failed. */
export function quickConnectHint(loading: boolean, loadError: string): string {
  if (loading) return 'Список локаций ещё загружается'
  if (loadError === UNREACHABLE_TEXT) return 'Нечем подключиться: сервис недоступен, список локаций не загружен'
  // The reason is shown in place of the grid; "пуст" would be untrue.
  if (loadError) return 'Нечем подключиться: список локаций не загружен'

  return 'Нечем подключиться: список локаций пуст'
}
