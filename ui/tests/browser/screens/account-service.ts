// Runs the real reference account service on loopback for the screen tests,
// with its development outbox so a test can read the sign-in code.
import { spawn, execFileSync, type ChildProcess } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

export const SERVICE_BIN = process.env.CN_SERVICE_BIN ?? ''
// The screen suites need the real service: without it they fail, never skip.
export const MISSING_SERVICE = 'CN_SERVICE_BIN is not set: build cn-account-service and point CN_SERVICE_BIN at it'

export type NodeSeed = {
  id?: number
  name: string
  ip_address: string
  server_name: string
  img_url?: string | null
  port?: number
  sni?: string
  public_key?: string
  short_id?: string
}

export type AccountService = {
  apiBase: string
  dbPath: string
  /** The latest code the service "sent" to this address. */
  latestCode(email: string): Promise<string>
  /** Runs SQL on the service's database (sqlite3 command-line tool). */
  sql(statement: string): string
  stop(): Promise<void>
}

/** The share-link fields the service needs; the screens never read them. */
function withLinkFields(node: NodeSeed): NodeSeed {
  return {
    port: 443,
    sni: 'www.example.com',
    public_key: 'Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw',
    short_id: '6ba85179e30d4fc2',
    ...node,
  }
}

export type ServiceOptions = {
  /** Seconds before a fresh code may be replaced; 0 unless a test is about that wait. */
  codeCooldown?: number
}

export async function startAccountService(nodes: NodeSeed[], opts: ServiceOptions = {}): Promise<AccountService> {
  if (!SERVICE_BIN) throw new Error(MISSING_SERVICE)
  const dir = mkdtempSync(join(tmpdir(), 'cn-screens-svc-'))
  const dbPath = join(dir, 'service.sqlite3')
  const nodesPath = join(dir, 'nodes.json')
  writeFileSync(nodesPath, JSON.stringify(nodes.map(withLinkFields)))

  const child: ChildProcess = spawn(
    SERVICE_BIN,
    ['--host', '127.0.0.1', '--port', '0', '--db', dbPath, '--nodes', nodesPath, '--dev-outbox', '--threads', '4',
      // The screens are under test here, not the abuse limits: every page
      // calls from 127.0.0.1, and some ask twice for one address.
      '--code-cooldown', String(opts.codeCooldown ?? 0), '--client-rate', '100000', '--codes-per-hour', '100000',
      '--codes-per-day', '100000',
      // The pages are served from a loopback port, not the client's origin.
      '--cors-origin', 'http://127.0.0.1:*'],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  )
  let log = ''
  const apiBase = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`service did not start:\n${log}`)), 15000)
    const onData = (chunk: Buffer) => {
      log += chunk.toString()
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+\/api)/.exec(log)
      if (m) {
        clearTimeout(timer)
        resolve(m[1])
      }
    }
    child.stdout!.on('data', onData)
    child.stderr!.on('data', onData)
    child.on('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`service exited with ${code}:\n${log}`))
    })
  })

  return {
    apiBase,
    dbPath,
    async latestCode(email: string): Promise<string> {
      const res = await fetch(`${apiBase}/dev/outbox?email=${encodeURIComponent(email)}`)
      if (!res.ok) throw new Error(`outbox for ${email}: ${res.status} ${await res.text()}`)
      return ((await res.json()) as { code: string }).code
    },
    sql(statement: string): string {
      return execFileSync('sqlite3', [dbPath, statement], { encoding: 'utf8' })
    },
    async stop(): Promise<void> {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r))
        child.kill('SIGTERM')
        await exited
      }
      rmSync(dir, { recursive: true, force: true })
    },
  }
}
