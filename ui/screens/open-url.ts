import { callHost } from '../state/host'

/** Opens an address with the system's default handler, through the host. */
export async function openUrl(url: string, withProgram?: string): Promise<void> {
  const args: Record<string, unknown> = { url }
  if (withProgram !== undefined) args.with = withProgram
  await callHost('opener.open_url', args)
}
