import { randomUUID } from 'node:crypto'
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import type { HtmlTagDescriptor, Plugin } from 'vite'

export interface PageShellOptions {
  apiBase: string
  webBase: string
  /** Route paths that get a shell of their own, e.g. "about". */
  routeShells: string[]
  /** Files of the public folder that must not ship. */
  dropFromOutput?: string[]
}

export const BUILD_ASSETS_DIR = '/assets/'
// The data element's time stamp is filled in per written shell.
const STAMP = '__CN_PRERENDERED_AT__'

/**
 * Writes the runtime configuration and the page data into the page shell, and
 * writes one shell per route next to the start page, so a reload at a route
 * path gets the shell too.
 */
export function pageShell(opts: PageShellOptions): Plugin {
  const buildId = randomUUID()
  const config = {
    public: { apiBase: opts.apiBase, webBase: opts.webBase },
    app: { baseURL: '/', buildId, buildAssetsDir: BUILD_ASSETS_DIR, cdnURL: '' },
  }
  // "<" would let a configured value end the inline script early.
  const configScript = `window.__CN_CONFIG__=${JSON.stringify(config).replace(/</g, '\\u003c')}`
  return {
    name: 'cn-page-shell',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const tags: HtmlTagDescriptor[] = [{ tag: 'script', children: configScript, injectTo: 'head' }]
        if (ctx.chunk) {
          tags.push({
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: `/${ctx.chunk.fileName}` },
            injectTo: 'head',
          })
        }
        tags.push({
          tag: 'script',
          attrs: { type: 'application/json', id: 'cn-data' },
          children: `{"prerenderedAt":${ctx.chunk ? STAMP : Date.now()},"serverRendered":false}`,
          injectTo: 'body',
        })
        return tags
      },
    },
    async writeBundle(output) {
      const dir = output.dir as string
      const shell = await readFile(join(dir, 'index.html'), 'utf8')
      const stamped = () => shell.replace(STAMP, String(Date.now()))
      const start = stamped()
      for (const name of ['index.html', '200.html', '404.html']) await writeFile(join(dir, name), start)
      for (const route of opts.routeShells) {
        await mkdir(join(dir, route), { recursive: true })
        await writeFile(join(dir, route, 'index.html'), stamped())
      }
      for (const file of opts.dropFromOutput ?? []) await rm(join(dir, file), { force: true })
    },
  }
}
