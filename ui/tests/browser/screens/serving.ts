// Static server and browser for the screen tests.
import { readFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import type { AddressInfo } from 'node:net'
import { extname, join } from 'node:path'
import { chromium, type Browser } from 'playwright-core'

export type StaticServer = { origin: string; close(): Promise<void> }

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.mp4': 'video/mp4',
  '.woff2': 'font/woff2',
}

/** Serves a UI build the way the host looks files up: name, name.html, name/index.html, start page. */
export async function serveBuild(dir: string): Promise<StaticServer> {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname).replace(/\/$/, '')
    const name = path === '' ? 'index.html' : path.slice(1)
    for (const candidate of [name, `${name}.html`, `${name}/index.html`, 'index.html']) {
      if (candidate.split('/').includes('..')) break
      try {
        const body = await readFile(join(dir, candidate))
        const type = TYPES[extname(candidate)] ?? (extname(name) ? 'application/octet-stream' : TYPES['.html'])
        res.writeHead(200, { 'content-type': type })
        res.end(body)
        return
      } catch {
        // next candidate
      }
    }
    res.writeHead(404).end()
  })
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r))
  const { port } = server.address() as AddressInfo
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((r) => server.close(() => r())),
  }
}

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CN_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required'],
  })
}
