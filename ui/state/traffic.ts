import { apiBaseUrl } from '../service/config'
import { hostAndPort } from '../service/service-url'
import { callHost } from './host'

export const TRAFFIC_CHECK_INTERVAL_MS = 30_000

/** Connected, but nothing gets through the tunnel. */
export const NO_TRAFFIC = 'Нет трафика'
/** The short line under the grid that says what the warning means. */
export const NO_TRAFFIC_LINE = 'Нет трафика: туннель запущен, но соединение через него не проходит'

export type TrafficAnswer = 'flows' | 'none' | 'unknown'

// Why the last check got nothing through: the host's own words.
let lastFailure = ''
export function lastTrafficFailure(): string {
  return lastFailure
}

/**
 * Asks the host whether a connection through the tunnel reaches the API's
 * own host and port. "unknown" when there is nothing to ask (no usable API
 * address, or a host without the command): that must not look like a fault.
 */
export async function checkTraffic(): Promise<TrafficAnswer> {
  const target = hostAndPort(apiBaseUrl())
  if (!target) return 'unknown'
  try {
    await callHost<number>('tunnel_check', { host: target.host, port: target.port })
    return 'flows'
  } catch (err) {
    if (typeof err === 'string' && err.startsWith('Command tunnel_check not found')) return 'unknown'
    if (err instanceof TypeError) return 'unknown'
    console.warn('Проверка трафика не прошла:', err)
    lastFailure = String(err)
    return 'none'
  }
}

/**
 * Runs `check` now and then every interval until stopped. Answers that
 * arrive after a stop are dropped.
 */
export function repeatChecks(
  check: () => Promise<TrafficAnswer>,
  onAnswer: (answer: TrafficAnswer) => void,
  intervalMs: number = TRAFFIC_CHECK_INTERVAL_MS,
): () => void {
  let stopped = false
  const run = () =>
    void check().then((answer) => {
      if (!stopped) onAnswer(answer)
    })
  run()
  const timer = setInterval(run, intervalMs)
  return () => {
    stopped = true
    clearInterval(timer)
  }
}
