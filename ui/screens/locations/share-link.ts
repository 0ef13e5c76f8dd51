/**
 * The share link in a "/users/me/config/<id>" answer: `vless_link`, else
 * `config`, else the first member's value (first element of a list), else
 * the answer itself; a text answer is the link. An answer that cannot be
 * read (null, nothing) throws.
 */
export function extractShareLink(answer: unknown): string {
  if (typeof answer === 'string') return answer
  if (answer === null || answer === undefined) {
    throw new TypeError('Пустой ответ конфигурации')
  }
  if (typeof answer === 'object') {
    const obj = answer as Record<string, unknown>
    const picked = obj.vless_link || obj.config || Object.values(obj)[0] || answer
    return picked as string
  }
  return answer as unknown as string
}
