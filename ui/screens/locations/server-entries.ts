import type { ServerEntry } from '../../state/server-entry'

const graphemes = new Intl.Segmenter('ru-RU', { granularity: 'grapheme' })

// A flag (regional indicators), a pictograph, or a keycap ("1️⃣") starts an emoji grapheme.
const EMOJI_START = /^(?:\p{Regional_Indicator}|\p{Extended_Pictographic}|[0-9#*]\uFE0F?\u20E3)/u

/**
 * Splits a node's display name into its leading flag and the place name.
 * A flag emoji is one grapheme (two regional indicators), so is a ZWJ
 * sequence. Only an emoji is taken: "Москва" keeps its first letter and
 * has no flag.
 */
export function splitFlag(rawName: string): { flag: string; name: string } {
  const trimmed = rawName.trim()
  const first = graphemes.segment(trimmed)[Symbol.iterator]().next().value?.segment ?? ''
  if (!EMOJI_START.test(first)) return { flag: '', name: trimmed }
  return { flag: first, name: trimmed.slice(first.length).trim() }
}

type NodeRecord = {
  id: number | string
  ip_address: string
  server_name: string
  img_url?: unknown
  name: string
}

function isNodeRecord(node: unknown): node is NodeRecord {
  return !!node && typeof node === 'object' && typeof (node as NodeRecord).name === 'string'
}

export function makeServerEntry(node: NodeRecord): ServerEntry {
  const { flag, name } = splitFlag(node.name)
  return {
    id: node.id,
    ip_address: node.ip_address,
    server_name: node.server_name,
    // Anything but a non-empty text means no picture, not a broken tile.
    img_url: typeof node.img_url === 'string' && node.img_url !== '' ? node.img_url : null,
    ping: null,
    flag,
    name,
  }
}

/**
 * Entries for a "/nodes/" answer, in the service's order. Throws when the
 * answer is not a list or a node has no text `name`: then nothing of it is
 * taken.
 */
export function makeServerEntries(answer: unknown): ServerEntry[] {
  if (!Array.isArray(answer)) {
    throw new TypeError('Список узлов: ожидался массив')
  }
  return answer.map((node, i) => {
    if (!isNodeRecord(node)) {
      throw new TypeError(`Список узлов: у узла ${i} нет текстового name`)
    }
    return makeServerEntry(node)
  })
}
