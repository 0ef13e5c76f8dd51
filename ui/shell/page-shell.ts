import { randomUUID } from 'node:crypto'
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import type { OutputBundle, OutputChunk } from 'rollup'
import type { HtmlTagDescriptor, Plugin } from 'vite'

export interface PageShellOptions {
  apiBase: string
  webBase: string
  /** Route paths that get a shell of their own, e.g. "about". */
  routeShells: string[]
  /** Files of the public folder that must not ship. */
  dropFromOutput?: string[]
  /**
   * The screen module shown at each shell's path ("" for the start page), so
   * its shell can fetch it together with the entry instead of after it.
   */
  routeScreens?: Record<string, string>
}

/** The chunk built from `module` (a path ending), with every chunk it imports statically. */
function chunkClosure(bundle: OutputBundle, module: string): OutputChunk[] {
  const chunks = Object.values(bundle).filter((c): c is OutputChunk => c.type === 'chunk')
  const root = chunks.find((c) => c.facadeModuleId?.endsWith(module))
  if (!root) throw new Error(`no chunk for ${module}`)
  const seen = new Map<string, OutputChunk>()
  const visit = (c: OutputChunk) => {
    if (seen.has(c.fileName)) return
    seen.set(c.fileName, c)
    for (const name of c.imports) {
      const next = bundle[name]
      if (next?.type === 'chunk') visit(next)
    }
  }
  visit(root)
  return [...seen.values()]
}

/**
 * Preload lines for a shell: the fonts, and the route's screen with what it
 * imports, so none of them waits for the entry script to ask for it.
 */
export function preloadLinks(bundle: OutputBundle, screen: string | undefined, entryFile: string): string {
  const lines: string[] = []
  if (screen) {
    for (const c of chunkClosure(bundle, screen)) {
      if (c.fileName === entryFile) continue
      lines.push(`<link rel="modulepreload" crossorigin href="/${c.fileName}">`)
      for (const css of c.viteMetadata?.importedCss ?? []) {
        lines.push(`<link rel="preload" as="style" crossorigin href="/${css}">`)
      }
    }
  }
  // Fonts last: the text paints in a fallback face without them, but the
  // screen cannot mount before its modules, and the browser opens only a few
  // connections at a time.
  const fonts = Object.keys(bundle).filter((f) => f.endsWith('.woff2'))
  lines.push(...fonts.map((f) => `<link rel="preload" as="font" type="font/woff2" crossorigin href="/${f}">`))
  return lines.map((l) => `  ${l}\n  `).join('')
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
    async writeBundle(output, bundle) {
      const dir = output.dir as string
      const shell = await readFile(join(dir, 'index.html'), 'utf8')
      const entry = Object.values(bundle).find((c): c is OutputChunk => c.type === 'chunk' && c.isEntry)
      const stamped = (route: string) =>
        shell
          .replace(STAMP, String(Date.now()))
          .replace('</head>', `${preloadLinks(bundle, opts.routeScreens?.[route], entry?.fileName ?? '')}</head>`)
      await writeFile(join(dir, 'index.html'), stamped(''))
      // Fallback shells answer any path: they preload no screen.
      for (const name of ['200.html', '404.html']) await writeFile(join(dir, name), stamped('*'))
      for (const route of opts.routeShells) {
        await mkdir(join(dir, route), { recursive: true })
        await writeFile(join(dir, route, 'index.html'), stamped(route))
      }
      for (const file of opts.dropFromOutput ?? []) await rm(join(dir, file), { force: true })
    },
  }
}
