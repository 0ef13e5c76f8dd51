// A small stand-in for the account service on loopback (a real HTTP server
// with fixed answers), enough for the frame tests to connect through the
// locations screen. The screen tests use the real service.
import { createServer, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'

export interface NodeRecord {
  id: number
  ip_address: string
  server_name: string
  img_url: string | null
  name: string
}

export interface ApiDouble {
  apiBase: string
  /** Share link per node id; a node without one answers 404. */
  links: Map<number, string>
  /** While true, every call is refused with 401. */
  refuseAll: boolean
  close(): Promise<void>
}

export async function startApiDouble(nodes: NodeRecord[], links: Record<number, string>): Promise<ApiDouble> {
  const linkMap = new Map(Object.entries(links).map(([id, link]) => [Number(id), link]))
  const send = (res: ServerResponse, status: number, body: unknown) =>
    res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(body))
  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*')
    res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type')
    if (req.method === 'OPTIONS') return void res.writeHead(204).end()
    const path = new URL(req.url ?? '/', 'http://x').pathname
    if (double.refuseAll) return send(res, 401, { detail: 'Could not validate credentials' })
    if (path === '/api/nodes/') return send(res, 200, nodes)
    if (path === '/api/users/me') return send(res, 200, { balance: 450, daily_rate: 15, referral_code: 'REF-1' })
    const config = /^\/api\/users\/me\/config\/(\d+)$/.exec(path)
    if (config) {
      const link = linkMap.get(Number(config[1]))
      return link ? send(res, 200, { vless_link: link }) : send(res, 404, { detail: 'Нода не найдена' })
    }
    send(res, 404, { detail: 'Not Found' })
  })
  const double: ApiDouble = {
    apiBase: '',
    links: linkMap,
    refuseAll: false,
    close: () => new Promise<void>((done) => server.close(() => done())),
  }
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  double.apiBase = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api`
  return double
}
