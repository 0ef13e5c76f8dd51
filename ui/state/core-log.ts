import { callHost } from './host'

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

/** Opens the core log with the desktop's viewer. Resolves to the failure text, or '' when it opened. */
export async function openCoreLog(): Promise<string> {
  try {
    await callHost('open_core_log')
    return ''
  } catch (error) {
    console.error('open_core_log failed:', error)
    return errorText(error)
  }
}

/**
 * Copies the core log's text (the host has already hidden the link and the
 * id in it). The text is fetched inside the clipboard write: a browser that
 * allows a write only during the user's press (WebKit) then still sees the
 * press. Resolves to how many characters were copied, or throws the failure.
 */
export async function copyCoreLog(): Promise<number> {
  const text = callHost<string>('read_core_log').then((answer) => String(answer ?? ''))
  const clipboard = navigator.clipboard
  if (typeof ClipboardItem !== 'undefined' && typeof clipboard?.write === 'function') {
    const blob = text.then((t) => new Blob([t], { type: 'text/plain' }))
    await clipboard.write([new ClipboardItem({ 'text/plain': blob })])
  } else {
    await clipboard.writeText(await text)
  }
  return (await text).length
}

export { errorText as coreLogErrorText }
