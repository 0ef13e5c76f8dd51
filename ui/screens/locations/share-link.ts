import { detailText } from '../../service/detail-text'

export const NO_LINK_TEXT = 'Сервер не вернул ссылку для подключения'

const isShareLink = (v: unknown): v is string => typeof v === 'string' && v.startsWith('vless://')

/**
 * The share link in a "/users/me/config/<id>" answer: `vless_link`, else
 * `config`, else the first member's value (first element of a list); a text
 * answer is the link. Only a text that starts with "vless://" counts.
 */
export function extractShareLink(answer: unknown): string | null {
  if (isShareLink(answer)) return answer
  if (answer === null || typeof answer !== 'object') return null
  const obj = answer as Record<string, unknown>
  for (const candidate of [obj.vless_link, obj.config, Object.values(obj)[0]]) {
    if (isShareLink(candidate)) return candidate
  }
  return null
}

/** What to tell the user when an answer holds no link: the service's own words if it sent any. */
export function noLinkText(answer: unknown): string {
  if (answer !== null && typeof answer === 'object') {
    const obj = answer as { detail?: unknown; message?: unknown }
    const said = detailText(obj.detail) || (typeof obj.message === 'string' ? obj.message : '')
    if (said) return said
  }
  return NO_LINK_TEXT
}
