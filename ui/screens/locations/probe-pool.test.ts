import { describe, expect, it } from 'vitest'
import { createProbePool } from './probe-pool'

// Probes that finish only when the test says so, so the pool's bound is seen at each step.
function heldProbes() {
  const release = new Map<number, () => void>()
  const started: number[] = []
  const probe = (key: number) => () =>
    new Promise<void>((done) => {
      started.push(key)
      release.set(key, done)
    })
  return { release, started, probe }
}
const settle = () => new Promise((r) => setTimeout(r, 0))

describe('probe pool', () => {
  it('keeps at most the limit out, starts the next in order as one ends, and never queues a key twice', async () => {
    const pool = createProbePool<number>(2)
    const { release, started, probe } = heldProbes()
    const all = [1, 2, 3, 4, 1, 3].map((k) => pool.run(k, probe(k)))
    await settle()
    expect([started, pool.inFlight]).toEqual([[1, 2], 2])
    release.get(2)!()
    await settle()
    expect([started, pool.inFlight]).toEqual([[1, 2, 3], 2])
    release.get(1)!()
    release.get(3)!()
    await settle()
    expect([started, pool.inFlight]).toEqual([[1, 2, 3, 4], 1])
    release.get(4)!()
    await Promise.all(all)
    expect(pool.inFlight).toBe(0)
    // Once done, a key may be probed again.
    void pool.run(1, probe(1))
    await settle()
    expect(started).toEqual([1, 2, 3, 4, 1])
  })

  it('a failing probe frees its place', async () => {
    const pool = createProbePool<number>(1)
    await expect(pool.run(1, () => Promise.reject(new Error('x')))).rejects.toThrow('x')
    const ran: number[] = []
    await pool.run(2, async () => void ran.push(2))
    expect([ran, pool.inFlight]).toEqual([[2], 0])
  })
})
