// Reads of what the window shows, each in one step inside the page, so a
// poll never waits on an element that a transition is taking away.
import type { Page } from 'playwright-core'

export type TileState = {
  name: string
  flag: string
  latency: string
  latencyDot: string
  latencyRing: boolean
  chip: string
  chipColour: string
  marked: boolean
  scanning: boolean
}

/**
 * What each shown tile reads, in grid order (tiles on their way out, and the
 * tiles a long list keeps hidden from the search, left aside).
 */
export function tiles(page: Page): Promise<Record<string, TileState>> {
  return page.evaluate(() => {
    const out: Record<string, TileState> = {}
    for (const t of document.querySelectorAll<HTMLElement>('.grid .tile:not(.tile-leave-active)')) {
      if (getComputedStyle(t).display === 'none') continue
      const q = (sel: string) => t.querySelector(sel)
      out[t.dataset.id!] = {
        name: q('.name')!.textContent!,
        flag: q('.flag')!.textContent!,
        latency: q('.latency .label')!.textContent!,
        latencyDot: (q('.latency') as HTMLElement).dataset.dot!,
        latencyRing: !!q('.latency .dot.ring'),
        chip: q('.chip .label')!.textContent!,
        chipColour: (q('.chip') as HTMLElement).dataset.colour!,
        marked: t.classList.contains('marked'),
        scanning: !!q('.scan-line'),
      }
    }
    return out
  })
}

export function shownNames(page: Page): Promise<string[]> {
  return tiles(page).then((all) => Object.values(all).map((t) => t.name))
}

export function statusBadge(page: Page): Promise<string | null> {
  return page.evaluate(() => document.querySelector('[data-status-badge]')?.textContent?.trim() ?? null)
}

/** The disconnect bar: absent, or shown with its button's state (read in one go, no waiting). */
export function disconnectBar(page: Page): Promise<'none' | 'busy' | 'ready'> {
  return page.evaluate(() => {
    const button = document.querySelector<HTMLButtonElement>('.bar:not(.bar-leave-active) .disconnect')
    if (!button) return 'none'
    return button.disabled ? 'busy' : 'ready'
  })
}

/** Text of the first element matching `selector`, or null; never waits. */
export function textOf(page: Page, selector: string): Promise<string | null> {
  return page.evaluate((sel) => document.querySelector(sel)?.textContent ?? null, selector)
}

/** How many elements match `selector` right now. */
export function countOf(page: Page, selector: string): Promise<number> {
  return page.evaluate((sel) => document.querySelectorAll(sel).length, selector)
}
