export const TOKEN_KEY = 'vpn_token'

/** The stored access token, or null when signed out. */
export function getToken(): string | null {
  return localStorage.getItem(TOKEN_KEY)
}

export function setToken(token: string): void {
  localStorage.setItem(TOKEN_KEY, token)
}

export function clearToken(): void {
  localStorage.removeItem(TOKEN_KEY)
}

// Survives the reload that a refused token causes, so the sign-in screen can say why it is shown.
const SESSION_ENDED_KEY = 'cn_session_ended'
export const SESSION_ENDED_TEXT = 'Сеанс завершён — войдите снова'

/** The service refused the stored token: forget it and leave word for the sign-in screen. */
export function endRefusedSession(): void {
  clearToken()
  sessionStorage.setItem(SESSION_ENDED_KEY, '1')
}

/** True once after a refused token; the word is gone after it is read. */
export function takeSessionEnded(): boolean {
  const ended = sessionStorage.getItem(SESSION_ENDED_KEY) === '1'
  sessionStorage.removeItem(SESSION_ENDED_KEY)
  return ended
}
