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

/** Filled part of the bar in percent: 30 days fill it; never below empty. */
export function barWidth(days: number): number {
  return Math.max(0, Math.min(100, (days / 30) * 100))
}
