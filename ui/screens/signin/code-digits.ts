export const CODE_LENGTH = 6

/** The digits of what was typed or pasted, up to the code's length: "123 456" and " 123456" both give "123456". */
export function codeDigits(raw: string): string {
  return raw.replace(/\D/g, '').slice(0, CODE_LENGTH)
}

// The service's line for a code that is still fresh: "Код уже отправлен. Новый можно запросить через 58 с".
const ALREADY_SENT = /^Код уже отправлен/
const SECONDS = /(\d+)(\s*с)/

/** Seconds until a new code may be asked for, when the refusal says a code was already sent; else null. */
export function alreadySentWait(status: number | undefined, detail: string): number | null {
  if (status !== 429 || !ALREADY_SENT.test(detail)) return null
  const m = SECONDS.exec(detail)
  // The page cannot read Retry-After across origins; without a figure, a minute.
  return m ? Number(m[1]) : 60
}

/** The service's line with its seconds kept current. */
export function alreadySentLine(detail: string, secondsLeft: number): string {
  return detail.replace(SECONDS, `${secondsLeft}$2`)
}
