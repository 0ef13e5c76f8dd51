import { callHost } from '../../state/host'
import type { ServerEntry } from '../../state/server-entry'
import { insideHost } from './inside-host'
import { createFrameBatch } from './frame-batch'
import { createProbePool, PROBED_AT_MOST, PROBES_IN_FLIGHT } from './probe-pool'
import { madeUpLatency } from './search'

export const PROBE_PORT = 443
export const SWEEP_INTERVAL_MS = 5000

/** One TCP connect time from the host, in whole milliseconds. */
export async function pingServer(entry: ServerEntry): Promise<number> {
  return Number(await callHost<number>('ping_server', { ip: entry.ip_address, port: PROBE_PORT }))
}

// One pool for the page: overlapping sweeps share its places.
const pool = createProbePool<ServerEntry['id']>(PROBES_IN_FLIGHT)
// A sweep's answers land together a few times a second, so hundreds of them cost a few renders.
const landing = createFrameBatch<ServerEntry, ServerEntry['ping']>((items) => {
  for (const [entry, ping] of items) entry.ping = ping
})

/**
 * Probes the first PROBED_AT_MOST entries, PROBES_IN_FLIGHT at a time; each
 * answer lands in its own entry within a tenth of a second or so, and one failure touches no
 * other entry. Outside the host the values are made up, since there is
 * nothing to ask.
 */
export function sweepLatencies(entries: readonly ServerEntry[]): Promise<void> {
  if (entries.length === 0) return Promise.resolve()
  const some = entries.slice(0, PROBED_AT_MOST)
  if (!insideHost()) {
    for (const entry of some) entry.ping = madeUpLatency(10, 39)
    return Promise.resolve()
  }
  return Promise.all(
    some.map((entry) =>
      pool.run(entry.id, async () => {
        let ping: ServerEntry['ping']
        try {
          ping = await pingServer(entry)
        } catch {
          ping = 'Err'
        }
        landing.put(entry, ping)
      }),
    ),
  ).then(() => undefined)
}

/** The probe before a connect: its failure is noted and the connect goes on. */
export async function preConnectProbe(entry: ServerEntry): Promise<void> {
  if (!insideHost()) {
    entry.ping = madeUpLatency(35, 94)
    return
  }
  try {
    entry.ping = await pingServer(entry)
    console.log(`Пинг ${entry.name}: ${entry.ping} ms`)
  } catch (err) {
    entry.ping = 'Err'
    console.error(`Пинг ${entry.name} не удался:`, err)
    console.warn('Продолжаем подключение без пинга')
  }
}
