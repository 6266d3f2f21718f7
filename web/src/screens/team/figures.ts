// The minutes duration of the team screens: minutes, then hours and minutes, from a day whole days.
import { formatMinutes, type Lang } from '@orrinvale/kit'
import { isEngineError } from '../../api'

export function minutesText(minutes: unknown, lang: string): string {
  const n = typeof minutes === 'number' && Number.isFinite(minutes) ? Math.max(0, Math.round(minutes)) : 0
  if (n < 1440) return formatMinutes(n, lang as Lang)
  return new Intl.NumberFormat(lang, { style: 'unit', unit: 'day', unitDisplay: 'short' }).format(Math.round(n / 1440))
}

/** The core's own message for a failure it answered; the generic text for anything else. */
export function failureOf(error: unknown, t: (key: string) => string): string {
  if (isEngineError(error) && error.code !== 'core_offline' && error.message) return error.message
  return t('crm.common.failed')
}
