import { describe, expect, it } from 'vitest'
import { showOnly } from './show-only'

function grid(ids: string[]): HTMLElement {
  const el = document.createElement('div')
  for (const id of ids) {
    const tile = document.createElement('button')
    tile.dataset.id = id
    el.append(tile)
  }
  return el
}
const shown = (el: HTMLElement) => [...el.children].filter((t) => (t as HTMLElement).style.display !== 'none').map((t) => (t as HTMLElement).dataset.id)

describe('showOnly', () => {
  it('shows the tiles in the set, in their order, and writes only the tiles whose display changes', async () => {
    const el = grid(['1', '2', '3', '12'])
    const written: string[] = []
    new MutationObserver((records) => records.forEach((r) => written.push((r.target as HTMLElement).dataset.id!))).observe(el, {
      subtree: true,
      attributeFilter: ['style'],
    })
    const settle = () => new Promise((r) => setTimeout(r, 0))

    showOnly(el, new Set(['12', '1']))
    expect(shown(el)).toEqual(['1', '12'])
    await settle()
    expect(written.splice(0).sort()).toEqual(['2', '3'])

    showOnly(el, new Set(['1', '2']))
    expect(shown(el)).toEqual(['1', '2'])
    await settle()
    expect(written.splice(0).sort()).toEqual(['12', '2'])

    showOnly(el, new Set())
    expect(shown(el)).toEqual([])
    showOnly(el, new Set(['1', '2', '3', '12']))
    expect(shown(el)).toEqual(['1', '2', '3', '12'])
  })
})
