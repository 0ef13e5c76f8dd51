/** One server node as the UI keeps it. */
export interface ServerEntry {
  id: number | string
  ip_address: string
  server_name: string
  img_url: string | null
  /** Last latency: whole milliseconds, "Err", or null before the first probe. */
  ping: number | 'Err' | null
  /** First grapheme of the node's trimmed name (normally a flag emoji). */
  flag: string
  /** The rest of the trimmed name, trimmed. */
  name: string
  /** Share link, set just before connecting. */
  full_link?: string
}
