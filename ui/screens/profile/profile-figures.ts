// Figures of the balance card, from the "/users/me" answer.

export type Profile = {
  balance?: number | null
  daily_rate?: number | null
  referral_code?: string | null
}

export type ReferralStats = { referrals_count?: number; is_referral?: boolean }

/** Whole days the balance lasts at the daily rate; 0 without both. */
export function daysLeft(profile: Profile | null | undefined): number {
  if (!profile || !profile.daily_rate || !profile.balance) return 0
  return Math.floor(profile.balance / profile.daily_rate)
}

const roubles = new Intl.NumberFormat('ru-RU')

/** "1 500 000,5" with no-break spaces; "0" for a missing or zero balance. */
export function balanceText(profile: Profile | null | undefined): string {
  const balance = profile?.balance
  return balance ? roubles.format(balance) : '0'
}

/** The rate as a plain number: decimal point, no grouping. */
export function rateText(profile: Profile | null | undefined): string {
  return String(profile?.daily_rate || 0)
}

const plural = new Intl.PluralRules('ru-RU')
const DAY_FORMS: Partial<Record<Intl.LDMLPluralRule, string>> = { one: 'день', few: 'дня' }

/** "день", "дня" or "дней" for a count of days: 1 день, 2 дня, 5 дней, 21 день. */
export function daysWord(days: number): string {
  return DAY_FORMS[plural.select(Math.abs(days))] ?? 'дней'
}

/** A balance below zero is a debt: nothing is left to last any days. */
export function inDebt(profile: Profile | null | undefined): boolean {
  return typeof profile?.balance === 'number' && profile.balance < 0
}

/** The "/users/me" answer as the screen needs it; anything else is not shown as fact. */
export function isProfile(answer: unknown): answer is Profile {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return false
  const p = answer as Record<string, unknown>
  const money = (v: unknown) => typeof v === 'number' && Number.isFinite(v)
  const code = p.referral_code
  return money(p.balance) && money(p.daily_rate) && (code === undefined || code === null || typeof code === 'string')
}

/** Filled part of the bar in percent: 30 days fill it; never below empty. */
export function barWidth(days: number): number {
  return Math.max(0, Math.min(100, (days / 30) * 100))
}
