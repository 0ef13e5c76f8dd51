import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick, watch } from 'vue'
import { resetSharedStateForTests, useSharedState } from '../../state/shared'

afterEach(() => resetSharedStateForTests())

describe('useSharedState', () => {
  it('gives every user of a key the same value, created once by the first user', () => {
    const first = vi.fn(() => 1)
    const later = vi.fn(() => 99)
    const a = useSharedState('k', first)
    const b = useSharedState('k', later)
    expect(b).toBe(a)
    expect(b.value).toBe(1)
    expect(first).toHaveBeenCalledTimes(1)
    expect(later).not.toHaveBeenCalled()
    a.value = 5
    expect(useSharedState('k', () => 0).value).toBe(5)
  })

  it('keeps different keys apart', () => {
    useSharedState('x', () => 'x').value = 'changed'
    expect(useSharedState('y', () => 'y').value).toBe('y')
  })

  it('reports changes inside records and lists', async () => {
    const list = useSharedState('servers', () => [{ ping: null as number | null }])
    const seen: unknown[] = []
    watch(
      () => list.value[0].ping,
      (v) => seen.push(v),
    )
    useSharedState<{ ping: number | null }[]>('servers', () => []).value[0].ping = 42
    list.value.push({ ping: 7 })
    await nextTick()
    expect(seen).toEqual([42])
    expect(useSharedState<unknown[]>('servers', () => []).value).toHaveLength(2)
  })

  it('hands out the record itself, not a copy, when one value holds another value\'s element', () => {
    const cache = useSharedState('cache', () => [{ id: 1, ping: null as number | null }])
    const selected = useSharedState<{ id: number; ping: number | null } | null>('sel', () => null)
    selected.value = cache.value[0]
    cache.value[0].ping = 12
    expect(selected.value?.ping).toBe(12)
    expect(selected.value).toBe(cache.value[0])
  })
})
