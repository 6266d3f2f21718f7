// Calendar days (YYYY-MM-DD, no zone) and instants shown in a given IANA zone.
// Day arithmetic runs on UTC midnights so no zone or clock change can shift it.
import { DASH, type Lang } from './number'

export type DayStyle = 'short' | 'medium' | 'long' | 'weekday' | 'weekdayShort' | 'dayName' | 'monthYear'
export type InstantStyle = 'datetime' | 'date' | 'time' | 'short'
export type Instant = string | number | Date

const DAY_RE = /^(\d{4})-(\d{2})-(\d{2})$/

export const LOCALE_TAGS: Record<Lang, string> = { uz: 'uz-Latn-UZ', ru: 'ru-RU', en: 'en-GB' }

export const UZ_MONTHS = ['yanvar', 'fevral', 'mart', 'aprel', 'may', 'iyun', 'iyul', 'avgust', 'sentabr', 'oktabr', 'noyabr', 'dekabr']
export const UZ_MONTHS_SHORT = ['yan', 'fev', 'mar', 'apr', 'may', 'iyn', 'iyl', 'avg', 'sen', 'okt', 'noy', 'dek']
export const UZ_WEEKDAYS = ['yakshanba', 'dushanba', 'seshanba', 'chorshanba', 'payshanba', 'juma', 'shanba']
export const UZ_WEEKDAYS_SHORT = ['Ya', 'Du', 'Se', 'Ch', 'Pa', 'Ju', 'Sh']

export function isDay(day: unknown): day is string {
  return typeof day === 'string' && DAY_RE.test(day)
}

/** Midnight UTC of a day text (an invalid date for anything else). */
export function parseDay(day: string): Date {
  const m = DAY_RE.exec(day ?? '')
  if (!m) return new Date(NaN)
  return new Date(Date.UTC(+m[1], +m[2] - 1, +m[3]))
}

export function dayText(date: Date): string {
  const y = String(date.getUTCFullYear()).padStart(4, '0')
  const mo = String(date.getUTCMonth() + 1).padStart(2, '0')
  const d = String(date.getUTCDate()).padStart(2, '0')
  return `${y}-${mo}-${d}`
}

export function addDays(day: string, n: number): string {
  const d = parseDay(day)
  d.setUTCDate(d.getUTCDate() + n)
  return dayText(d)
}

export function daysInMonth(year: number, month0: number): number {
  return new Date(Date.UTC(year, month0 + 1, 0)).getUTCDate()
}

/** The same day of the month n months later, clamped to the target month's last day. */
export function addMonths(day: string, n: number): string {
  const d = parseDay(day)
  const total = d.getUTCFullYear() * 12 + d.getUTCMonth() + n
  const y = Math.floor(total / 12)
  const m = total - y * 12
  const dd = Math.min(d.getUTCDate(), daysInMonth(y, m))
  return dayText(new Date(Date.UTC(y, m, dd)))
}

/** The Monday of the day's week. */
export function weekStart(day: string): string {
  const wd = parseDay(day).getUTCDay()
  return addDays(day, -((wd + 6) % 7))
}

export function toDate(instant: Instant | null | undefined): Date | null {
  if (instant === null || instant === undefined || instant === '') return null
  const d = instant instanceof Date ? new Date(instant.getTime()) : new Date(instant)
  return Number.isNaN(d.getTime()) ? null : d
}

const partsCache = new Map<string, Intl.DateTimeFormat>()
function zoneParts(zone: string): Intl.DateTimeFormat {
  let f = partsCache.get(zone)
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      hourCycle: 'h23',
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
    })
    partsCache.set(zone, f)
  }
  return f
}

export interface WallClock {
  year: number
  month: number
  day: number
  hour: number
  minute: number
  second: number
  /** YYYY-MM-DD */
  date: string
  /** HH:MM */
  time: string
}

/** The wall-clock date and time of an instant in a zone. */
export function zonedNow(zone: string, now: Instant = Date.now()): WallClock {
  const d = toDate(now) ?? new Date()
  const p: Record<string, number> = {}
  for (const part of zoneParts(zone).formatToParts(d)) {
    if (part.type !== 'literal') p[part.type] = Number(part.value)
  }
  const hour = p.hour === 24 ? 0 : p.hour
  const pad = (n: number) => String(n).padStart(2, '0')
  return {
    year: p.year,
    month: p.month,
    day: p.day,
    hour,
    minute: p.minute,
    second: p.second,
    date: `${String(p.year).padStart(4, '0')}-${pad(p.month)}-${pad(p.day)}`,
    time: `${pad(hour)}:${pad(p.minute)}`,
  }
}

export function todayIn(zone: string, now: Instant = Date.now()): string {
  return zonedNow(zone, now).date
}

export function dayOf(instant: Instant | null | undefined, zone: string): string | null {
  const d = toDate(instant)
  return d ? zonedNow(zone, d).date : null
}

/** The instant at which a wall-clock time (HH:MM) falls on a day in a zone, as ISO UTC text. */
export function zonedInstant(day: string, time: string, zone: string): string {
  const dm = DAY_RE.exec(day)
  const tm = /^(\d{1,2}):(\d{2})$/.exec(time)
  if (!dm || !tm) throw new RangeError(`not a day and time: ${day} ${time}`)
  const wall = Date.UTC(+dm[1], +dm[2] - 1, +dm[3], +tm[1], +tm[2])
  const offsetAt = (t: number) => {
    const w = zonedNow(zone, t)
    return Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute, w.second) - Math.floor(t / 1000) * 1000
  }
  let t = wall - offsetAt(wall)
  // a second pass settles the offset across a clock change
  t = wall - offsetAt(t)
  return new Date(t).toISOString()
}

const fmtCache = new Map<string, Intl.DateTimeFormat>()
function platformFormat(lang: Lang, zone: string, fields: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${lang}|${zone}|${JSON.stringify(fields)}`
  let f = fmtCache.get(key)
  if (!f) {
    f = new Intl.DateTimeFormat(LOCALE_TAGS[lang], { ...fields, timeZone: zone })
    fmtCache.set(key, f)
  }
  return f
}

const DAY_FIELDS: Record<DayStyle, Intl.DateTimeFormatOptions> = {
  short: { day: 'numeric', month: 'short' },
  medium: { day: 'numeric', month: 'short', year: 'numeric' },
  long: { day: 'numeric', month: 'long', year: 'numeric' },
  weekday: { weekday: 'long', day: 'numeric', month: 'long' },
  weekdayShort: { weekday: 'short', day: 'numeric', month: 'short' },
  dayName: { weekday: 'short' },
  monthYear: { month: 'long', year: 'numeric' },
}

const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1)

function uzDay(date: Date, style: DayStyle): string {
  const d = date.getUTCDate()
  const m = date.getUTCMonth()
  const y = date.getUTCFullYear()
  const wd = date.getUTCDay()
  switch (style) {
    case 'short':
      return `${d}-${UZ_MONTHS_SHORT[m]}`
    case 'long':
      return `${d}-${UZ_MONTHS[m]}, ${y}`
    case 'weekday':
      return `${cap(UZ_WEEKDAYS[wd])}, ${d}-${UZ_MONTHS[m]}`
    case 'weekdayShort':
      return `${UZ_WEEKDAYS_SHORT[wd]}, ${d}-${UZ_MONTHS_SHORT[m]}`
    case 'dayName':
      return UZ_WEEKDAYS_SHORT[wd]
    case 'monthYear':
      return `${cap(UZ_MONTHS[m])}, ${y}`
    default:
      return `${d}-${UZ_MONTHS_SHORT[m]}, ${y}`
  }
}

export function formatDay(day: string | null | undefined, lang: Lang, style: DayStyle = 'medium'): string {
  if (!isDay(day)) return DASH
  const date = parseDay(day)
  if (Number.isNaN(date.getTime())) return DASH
  if (lang === 'uz') return uzDay(date, style)
  return platformFormat(lang, 'UTC', DAY_FIELDS[style] ?? DAY_FIELDS.medium).format(date)
}

/** Short month names of the interface language, capitalised (January first). */
export function monthNamesShort(lang: Lang): string[] {
  if (lang === 'uz') return UZ_MONTHS_SHORT.map(cap)
  const f = platformFormat(lang, 'UTC', { month: 'short' })
  return Array.from({ length: 12 }, (_, i) => cap(f.format(new Date(Date.UTC(2026, i, 1))).replace(/\.$/, '')))
}

export function formatTime(instant: Instant | null | undefined, zone: string, lang: Lang): string {
  const d = toDate(instant)
  if (!d) return DASH
  return platformFormat(lang, zone, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(d)
}

export function formatInstant(instant: Instant | null | undefined, zone: string, lang: Lang, style: InstantStyle = 'datetime'): string {
  const d = toDate(instant)
  if (!d) return DASH
  const t = formatTime(d, zone, lang)
  if (style === 'time') return t
  const day = zonedNow(zone, d).date
  if (style === 'date') return formatDay(day, lang, 'medium')
  return `${formatDay(day, lang, style === 'short' ? 'short' : 'medium')}, ${t}`
}

export interface DayRange {
  from: string
  to: string
}

export function formatRange(range: DayRange | null | undefined, lang: Lang): string {
  if (!range || !isDay(range.from) || !isDay(range.to)) return DASH
  const { from, to } = range
  if (from === to) return formatDay(from, lang, 'medium')
  const sameYear = from.slice(0, 4) === to.slice(0, 4)
  if (lang !== 'uz' && from.slice(0, 7) === to.slice(0, 7)) {
    return `${Number(from.slice(8))}\u2013${formatDay(to, lang, 'medium')}`
  }
  return `${formatDay(from, lang, sameYear ? 'short' : 'medium')} \u2013 ${formatDay(to, lang, 'medium')}`
}

const RELATIVE: Record<Lang, Record<'now' | 'minAgo' | 'hAgo' | 'inMin' | 'inH' | 'yesterday' | 'tomorrow', string>> = {
  uz: {
    now: 'hozirgina',
    minAgo: '{n} daqiqa oldin',
    hAgo: '{n} soat oldin',
    inMin: '{n} daqiqadan keyin',
    inH: '{n} soatdan keyin',
    yesterday: 'kecha, {time}',
    tomorrow: 'ertaga, {time}',
  },
  ru: {
    now: 'только что',
    minAgo: '{n} мин назад',
    hAgo: '{n} ч назад',
    inMin: 'через {n} мин',
    inH: 'через {n} ч',
    yesterday: 'вчера, {time}',
    tomorrow: 'завтра, {time}',
  },
  en: {
    now: 'just now',
    minAgo: '{n} min ago',
    hAgo: '{n} h ago',
    inMin: 'in {n} min',
    inH: 'in {n} h',
    yesterday: 'yesterday, {time}',
    tomorrow: 'tomorrow, {time}',
  },
}

export function formatRelative(instant: Instant | null | undefined, zone: string, lang: Lang, now: Instant = Date.now()): string {
  const d = toDate(instant)
  const n0 = toDate(now) ?? new Date()
  if (!d) return DASH
  const texts = RELATIVE[lang]
  const diff = n0.getTime() - d.getTime()
  const a = Math.abs(diff)
  if (a < 45_000) return texts.now
  if (a < 3_600_000) {
    const n = Math.max(1, Math.round(a / 60_000))
    return (diff > 0 ? texts.minAgo : texts.inMin).replace('{n}', String(n))
  }
  const day = zonedNow(zone, d).date
  const today = zonedNow(zone, n0).date
  if (day === today && a < 43_200_000) {
    const n = Math.round(a / 3_600_000)
    return (diff > 0 ? texts.hAgo : texts.inH).replace('{n}', String(n))
  }
  const t = formatTime(d, zone, lang)
  if (day === today) return t
  if (day === addDays(today, -1)) return texts.yesterday.replace('{time}', t)
  if (day === addDays(today, 1)) return texts.tomorrow.replace('{time}', t)
  return formatDay(day, lang, day.slice(0, 4) === today.slice(0, 4) ? 'short' : 'medium')
}

export type PartOfDay = 'morning' | 'afternoon' | 'evening' | 'night'

export function partOfDay(zone: string, now: Instant = Date.now()): PartOfDay {
  const h = zonedNow(zone, now).hour
  if (h >= 5 && h <= 11) return 'morning'
  if (h >= 12 && h <= 16) return 'afternoon'
  if (h >= 17 && h <= 22) return 'evening'
  return 'night'
}
