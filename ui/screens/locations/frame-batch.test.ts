import { describe, expect, it } from 'vitest'
import { createFrameBatch } from './frame-batch'

// A frame that comes only when the test says so.
function heldFrames() {
  const queued: (() => void)[] = []
  return { schedule: (run: () => void) => void queued.push(run), frame: () => queued.splice(0).forEach((run) => run()), queued }
}

describe('frame batch', () => {
  it('writes what arrived within one frame in one go, the last value per key, and waits for the next frame after', () => {
    const frames = heldFrames()
    const writes: [string, number][][] = []
    const batch = createFrameBatch<string, number>((items) => writes.push([...items]), frames.schedule)
    batch.put('a', 1)
    batch.put('b', 2)
    batch.put('a', 3)
    expect([writes, frames.queued.length]).toEqual([[], 1])
    frames.frame()
    expect(writes).toEqual([[['a', 3], ['b', 2]]])
    batch.put('c', 4)
    expect(frames.queued.length).toBe(1)
    frames.frame()
    frames.frame()
    expect(writes).toEqual([[['a', 3], ['b', 2]], [['c', 4]]])
  })
})
