// Bytes of JS and CSS that the built UI ships, raw and Brotli-compressed (as
// the host's bundle stores them). Usage: node bench/size.mjs [dist folder]
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { extname, join, relative } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

const dist = process.argv[2] ?? process.env.CN_UI_DIST ?? new URL('../dist', import.meta.url).pathname

function* files(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) yield* files(path)
    else yield path
  }
}

const brotli = (buf) =>
  brotliCompressSync(buf, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: buf.length }})
    .length

const totals = {}
const rows = []
for (const path of files(dist)) {
  const kind = extname(path).slice(1)
  const body = readFileSync(path)
  const row = { file: relative(dist, path), kind, raw: body.length, br: brotli(body) }
  rows.push(row)
  totals[kind] ??= { files: 0, raw: 0, br: 0 }
  totals[kind].files++
  totals[kind].raw += row.raw
  totals[kind].br += row.br
}

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`
for (const kind of ['js', 'css']) {
  for (const r of rows.filter((r) => r.kind === kind).sort((a, b) => b.raw - a.raw)) {
    console.log(`${r.file.padEnd(40)} ${String(r.raw).padStart(8)} B  br ${String(r.br).padStart(7)} B`)
  }
}
console.log('')
for (const [kind, t] of Object.entries(totals).sort()) {
  console.log(`${kind.padEnd(6)} ${String(t.files).padStart(3)} files  raw ${kb(t.raw).padStart(11)}  brotli ${kb(t.br).padStart(10)}`)
}
const js = totals.js ?? { raw: 0, br: 0 }
const css = totals.css ?? { raw: 0, br: 0 }
console.log(`\nJS+CSS shipped: raw ${js.raw + css.raw} B, brotli ${js.br + css.br} B`)
