// The service is not trusted to send few nodes: probes wait for a free
// place, and a node whose probe is still out or waiting is not queued again,
// so sweeps every 5000 ms never pile up behind slow answers.

/** Probes out at the host at one time. */
export const PROBES_IN_FLIGHT = 8
/** Nodes probed at all, in list order; the rest keep "...". */
export const PROBED_AT_MOST = 500

export type ProbePool<K> = {
  /** Runs `probe` for `key` when a place is free; at once done when `key` is already out or waiting. */
  run(key: K, probe: () => Promise<void>): Promise<void>
  /** Probes out now (for tests and the benchmark). */
  readonly inFlight: number
}

export function createProbePool<K>(limit: number): ProbePool<K> {
  let running = 0
  const waiting: (() => void)[] = []
  const pending = new Set<K>()

  // The place of a finished probe passes straight to the next waiting one.
  const next = () => {
    const go = waiting.shift()
    if (go) go()
    else running -= 1
  }

  return {
    async run(key, probe) {
      if (pending.has(key)) return
      pending.add(key)
      try {
        if (running >= limit) await new Promise<void>((go) => waiting.push(go))
        else running += 1
        try {
          await probe()
        } finally {
          next()
        }
      } finally {
        pending.delete(key)
      }
    },
    get inFlight() {
      return running
    },
  }
}
