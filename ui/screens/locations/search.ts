import type { ServerEntry } from '../../state/server-entry'

/**
 * Entries whose `name` contains the search text, both lower-cased; the text
 * is not trimmed, so a leading blank only matches names that hold one.
 */
export function filterEntries(entries: readonly ServerEntry[], text: string): ServerEntry[] {
  if (text === '') return entries.slice()
  const needle = text.toLowerCase()
  return entries.filter((e) => e.name.toLowerCase().includes(needle))
}

/** Uniform index into a list of `count` items. */
export function randomIndex(count: number, random: () => number = Math.random): number {
  return Math.floor(random() * count)
}

/** A whole number drawn uniformly from min to max, both included. */
export function madeUpLatency(min: number, max: number, random: () => number = Math.random): number {
  return min + Math.floor(random() * (max - min + 1))
}

/** Why a quick-connect button cannot connect while the list is empty. */
export function quickConnectHint(loading: boolean, serviceDown: boolean): string {
  if (loading) return 'Список локаций ещё загружается'
  if (serviceDown) return 'Нечем подключиться: сервис недоступен, список локаций не загружен'
  return 'Нечем подключиться: список локаций пуст'
}
