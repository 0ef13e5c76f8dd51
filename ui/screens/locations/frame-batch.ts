// Values that arrive one by one (probe answers) are written together, at
// most once a tenth of a second and in step with a frame: one re-render for
// the lot instead of one per answer. Every frame drawn costs the page a fixed
// share (style, layout, the off-screen tiles' visibility checks), so fewer
// frames is what keeps a sweep cheap on a slow machine, where its answers
// trickle in over seconds.

export type Schedule = (run: () => void) => void

export const LANDING_PERIOD_MS = 100

/**
 * The next animation frame, or a short timer when frames do not come (a
 * hidden window draws none, and its answers must still land).
 */
export const nextFrame: Schedule = (run) => {
  let done = false
  const once = () => {
    if (done) return
    done = true
    run()
  }
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(once)
  setTimeout(once, 250)
}

export type FrameBatch<K, V> = {
  /** Keeps `value` for `key` (a later one replaces it) until the batch is written. */
  put(key: K, value: V): void
}

/** The first frame after LANDING_PERIOD_MS. */
export const afterPeriod: Schedule = (run) => void setTimeout(() => nextFrame(run), LANDING_PERIOD_MS)

export function createFrameBatch<K, V>(write: (items: Map<K, V>) => void, schedule: Schedule = afterPeriod): FrameBatch<K, V> {
  let items = new Map<K, V>()
  let scheduled = false
  const flush = () => {
    scheduled = false
    const now = items
    items = new Map()
    write(now)
  }
  return {
    put(key, value) {
      items.set(key, value)
      if (scheduled) return
      scheduled = true
      schedule(flush)
    },
  }
}
