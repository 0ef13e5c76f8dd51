import type { NodeSeed } from './account-service'

// Loopback addresses only: the host double answers the probes, nothing is dialled.
export const NODES: NodeSeed[] = [
  { id: 1, name: '🇩🇪 Германия', ip_address: '127.0.1.1', server_name: 'de-fra-1', img_url: null },
  { id: 2, name: ' 🇳🇱 Нидерланды Амстердам ', ip_address: '127.0.1.2', server_name: 'nl-ams-1', img_url: '' },
  { id: 3, name: '🇫🇮 Финляндия', ip_address: '127.0.1.3', server_name: 'fi-hel-1', img_url: '/img/waves.png' },
  {
    id: 4,
    name: '🇺🇸 США',
    ip_address: '127.0.1.4',
    server_name: 'us-nyc-1',
    // A hostile picture address must stay inside its own style property.
    img_url: 'x.png") ; background-color: rgb(255, 0, 0); --x: url("y',
  },
]

/** Latencies that land on each badge colour, and one failing probe. */
export const PINGS = {
  '127.0.1.1': { ms: 79 },
  '127.0.1.2': { ms: 80 },
  '127.0.1.3': { ms: 150 },
  '127.0.1.4': { error: 'Таймаут подключения' },
}

let counter = 0
/** A fresh address per test, so each test has its own user at the service. */
export function freshEmail(tag: string): string {
  counter += 1
  return `${tag}-${process.pid}-${counter}-${Date.now()}@example.com`
}
