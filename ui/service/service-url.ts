/**
 * The one way an address of the service is made: the base, then the path,
 * with exactly one "/" between them whether or not the base ends in one.
 */
export function joinUrl(base: string, path: string): string {
  return `${base.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`
}

/** Host and port a connection to the base address goes to. */
export function hostAndPort(base: string): { host: string; port: number } | null {
  let url: URL
  try {
    url = new URL(base)
  } catch {
    return null
  }
  const port = url.port ? Number(url.port) : url.protocol === 'https:' ? 443 : url.protocol === 'http:' ? 80 : NaN
  if (!url.hostname || !Number.isInteger(port)) return null
  // An IPv6 literal comes bracketed; the host wants the bare address.
  return { host: url.hostname.replace(/^\[(.*)\]$/, '$1'), port }
}
