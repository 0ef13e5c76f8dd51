/**
 * A CSS `url("…")` for an address from the service. Quotes, backslashes and
 * line breaks are hex-escaped so the address stays one CSS string whatever
 * it holds; it is bound as a single style property, never spliced into a
 * style attribute.
 */
export function cssUrl(address: string): string {
  const escaped = address.replace(/["\\\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)
  return `url("${escaped}")`
}

export function tileBackground(imgUrl: string | null | undefined): { backgroundImage: string } | undefined {
  return imgUrl ? { backgroundImage: cssUrl(imgUrl) } : undefined
}
