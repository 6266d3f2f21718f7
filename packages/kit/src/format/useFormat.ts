// The formatters bound to the current language and the company's zone and currency.
import { computed, type ComputedRef } from 'vue'
import { formatLanguage } from '../i18n'
import { company } from './company'
import {
  formatApprox,
  formatCount,
  formatDelta,
  formatMinutes,
  formatMoney,
  formatNumber,
  formatPercent,
  type Currency,
  type Lang,
  type MoneyOptions,
} from './number'
import { formatDay, formatInstant, formatRange, formatRelative, type DayRange, type DayStyle, type Instant, type InstantStyle } from './dates'

export interface Format {
  lang: ComputedRef<Lang>
  money(value: unknown, currency?: Currency, options?: MoneyOptions): string
  approx(value: unknown, currency?: Currency): string
  number(value: unknown, digits?: number): string
  percent(value: unknown, digits?: number): string
  delta(value: unknown, digits?: number): string
  count(n: unknown, max?: number): string
  duration(minutes: unknown): string
  day(day: string | null | undefined, style?: DayStyle): string
  instant(instant: Instant | null | undefined, style?: InstantStyle): string
  relative(instant: Instant | null | undefined, now?: Instant): string
  range(range: DayRange | null | undefined): string
}

export function useFormat(): Format {
  const L = () => formatLanguage()
  return {
    lang: computed(L),
    money: (v, c = company.currency, o) => formatMoney(v, c, L(), o),
    approx: (v, c = company.currency) => formatApprox(v, c, L()),
    number: (v, d = 0) => formatNumber(v, L(), d),
    percent: (v, d = 0) => formatPercent(v, L(), d),
    delta: (v, d = 1) => formatDelta(v, L(), d),
    count: (n, max) => formatCount(n, max),
    duration: (m) => formatMinutes(m, L()),
    day: (d, s) => formatDay(d, L(), s),
    instant: (i, s) => formatInstant(i, company.timezone, L(), s),
    relative: (i, now) => formatRelative(i, company.timezone, L(), now),
    range: (r) => formatRange(r, L()),
  }
}
