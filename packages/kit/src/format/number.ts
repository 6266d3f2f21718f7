// Number and money texts. Amounts are read into whole hundredths (bigint) so that
// large sums round the same on every machine; nothing here goes through floats
// once a value has been read.

export type Lang = 'uz' | 'ru' | 'en'
export type Currency = 'UZS' | 'USD'
export type Decimals = 'auto' | 'always' | 'never'

export const DASH = '\u2014'
export const MINUS = '\u2212'
export const NBSP = '\u00a0'

export interface Cents {
  neg: boolean
  /** magnitude in hundredths */
  cents: bigint
}

const AMOUNT_RE = /^([+-])?(\d*)(?:\.(\d*))?$/

/** Reads a number or a decimal text into a sign and whole hundredths; null when it is no amount. */
export function parseCents(value: unknown): Cents | null {
  let text: string
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return null
    text = value.toFixed(6)
    if (/e/i.test(text)) return null
  } else if (typeof value === 'string') {
    text = value.trim()
  } else if (typeof value === 'bigint') {
    text = value.toString()
  } else {
    return null
  }
  const m = AMOUNT_RE.exec(text)
  if (!m) return null
  const whole = m[2] ?? ''
  const frac = m[3] ?? ''
  if (whole === '' && frac === '') return null
  let cents = BigInt(whole || '0') * 100n + BigInt((frac + '00').slice(0, 2))
  if (frac.length > 2 && frac.charCodeAt(2) >= 53 /* '5' */) cents += 1n
  return { neg: m[1] === '-' && cents !== 0n, cents }
}

function groupSep(lang: Lang): string {
  return lang === 'en' ? ',' : NBSP
}

function decimalMark(lang: Lang): string {
  return lang === 'en' ? '.' : ','
}

/** Digits of a non-negative whole number grouped by three from the right. */
export function groupDigits(digits: string, lang: Lang): string {
  const sep = groupSep(lang)
  let out = ''
  for (let i = 0; i < digits.length; i++) {
    if (i > 0 && (digits.length - i) % 3 === 0) out += sep
    out += digits[i]
  }
  return out
}

function figureOf(cents: bigint, lang: Lang, decimals: Decimals): string {
  if (decimals === 'never') return groupDigits(((cents + 50n) / 100n).toString(), lang)
  const whole = groupDigits((cents / 100n).toString(), lang)
  const frac = (cents % 100n).toString().padStart(2, '0')
  if (decimals === 'auto' && frac === '00') return whole
  return whole + decimalMark(lang) + frac
}

const isZeroFigure = (text: string) => !/[1-9]/.test(text)

export function formatAmount(value: unknown, lang: Lang, decimals: Decimals = 'auto'): string {
  const a = parseCents(value)
  if (!a) return DASH
  const fig = figureOf(a.cents, lang, decimals)
  return (a.neg && !isZeroFigure(fig) ? MINUS : '') + fig
}

const COMPACT_UNITS: Record<Lang, [string, string, string]> = {
  uz: ['ming', 'mln', 'mlrd'],
  ru: ['тыс.', 'млн', 'млрд'],
  en: ['K', 'M', 'B'],
}
// thousands, millions, billions in hundredths
const UNIT_CENTS = [100_000n, 100_000_000n, 100_000_000_000n]

function compactOf(cents: bigint, lang: Lang): string {
  if (cents < UNIT_CENTS[0]) return figureOf(cents, lang, 'never')
  let i = 2
  while (cents < UNIT_CENTS[i]) i--
  const tenths = (u: bigint) => (cents * 20n + u) / (2n * u)
  let t = tenths(UNIT_CENTS[i])
  if (t >= 10_000n && i < 2) {
    i++
    t = tenths(UNIT_CENTS[i])
  }
  const digit = t % 10n
  let fig = groupDigits((t / 10n).toString(), lang)
  if (digit !== 0n) fig += decimalMark(lang) + digit.toString()
  return fig + (lang === 'en' ? '' : NBSP) + COMPACT_UNITS[lang][i]
}

export function formatCompact(value: unknown, lang: Lang): string {
  const a = parseCents(value)
  if (!a) return DASH
  const fig = compactOf(a.cents, lang)
  return (a.neg && !isZeroFigure(fig) ? MINUS : '') + fig
}

export function currencySign(currency: Currency, lang: Lang): string {
  if (currency === 'USD') return '$'
  return lang === 'uz' ? 'so\u2018m' : lang === 'ru' ? 'сум' : 'UZS'
}

export interface MoneyOptions {
  decimals?: Decimals
  compact?: boolean
  sign?: 'auto' | 'always'
  currencyDisplay?: 'symbol' | 'none'
}

export function formatMoney(value: unknown, currency: Currency, lang: Lang, options: MoneyOptions = {}): string {
  const a = parseCents(value)
  if (!a) return DASH
  const decimals = options.decimals ?? (currency === 'USD' ? 'always' : 'auto')
  const fig = options.compact ? compactOf(a.cents, lang) : figureOf(a.cents, lang, decimals)
  const zero = isZeroFigure(fig)
  const sign = a.neg && !zero ? MINUS : options.sign === 'always' && !a.neg && !zero ? '+' : ''
  if (options.currencyDisplay === 'none') return sign + fig
  if (currency === 'USD' && lang === 'en') return sign + '$' + fig
  return sign + fig + NBSP + currencySign(currency, lang)
}

export function formatApprox(value: unknown, currency: Currency, lang: Lang): string {
  const a = parseCents(value)
  if (!a) return ''
  return '\u2248' + NBSP + formatMoney(value, currency, lang, { decimals: 'never', compact: a.cents >= 1_000_000n })
}

function toFinite(value: unknown): number | null {
  if (value === null || value === undefined) return null
  if (typeof value === 'string') {
    if (value.trim() === '') return null
    const n = Number(value)
    return Number.isFinite(n) ? n : null
  }
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  return null
}

export function formatNumber(value: unknown, lang: Lang, digits = 0): string {
  const n = toFinite(value)
  if (n === null) return DASH
  let text = Math.abs(n).toFixed(Math.max(0, Math.min(20, digits)))
  if (text.includes('.')) text = text.replace(/0+$/, '').replace(/\.$/, '')
  const [whole, frac] = text.split('.')
  const fig = groupDigits(whole, lang) + (frac ? decimalMark(lang) + frac : '')
  return (n < 0 && !isZeroFigure(fig) ? MINUS : '') + fig
}

export function formatPercent(value: unknown, lang: Lang, digits = 0): string {
  if (toFinite(value) === null) return DASH
  return formatNumber(value, lang, digits) + (lang === 'ru' ? NBSP : '') + '%'
}

export function formatDelta(value: unknown, lang: Lang, digits = 1): string {
  const n = toFinite(value)
  if (n === null) return DASH
  return (n > 0 ? '+' : n < 0 ? MINUS : '') + formatPercent(Math.abs(n), lang, digits)
}

const DURATION_UNITS: Record<Lang, [string, string]> = {
  uz: ['soat', 'daq'],
  ru: ['ч', 'мин'],
  en: ['h', 'm'],
}

export function formatMinutes(minutes: unknown, lang: Lang): string {
  const n = toFinite(minutes)
  if (n === null) return DASH
  const total = Math.max(0, Math.round(n))
  const h = Math.floor(total / 60)
  const m = total % 60
  const [hu, mu] = DURATION_UNITS[lang]
  const sep = lang === 'en' ? '' : NBSP
  if (h === 0) return `${m}${sep}${mu}`
  if (m === 0) return `${h}${sep}${hu}`
  return `${h}${sep}${hu} ${m}${sep}${mu}`
}

export function formatBytes(size: unknown, lang: Lang): string {
  const n = toFinite(size)
  if (n === null) return DASH
  const ru = lang === 'ru'
  if (n >= 1_048_576) return formatNumber(n / 1_048_576, lang, 1) + NBSP + (ru ? 'МБ' : 'MB')
  return Math.max(1, Math.round(n / 1024)) + NBSP + (ru ? 'КБ' : 'KB')
}

export function formatCount(n: unknown, max = 99): string {
  const v = toFinite(n) ?? 0
  if (v > max) return `${max}+`
  return String(Math.max(0, Math.trunc(v)))
}

export function initials(name: string | null | undefined): string {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean)
  if (words.length === 0) return '?'
  if (words.length === 1) return Array.from(words[0]).slice(0, 2).join('').toUpperCase()
  const first = Array.from(words[0])[0]
  const last = Array.from(words[words.length - 1])[0]
  return (first + last).toUpperCase()
}

export function formatPhone(phone: string | null | undefined): string {
  if (!phone) return ''
  const d = phone.replace(/\D/g, '')
  if (d.length === 12 && d.startsWith('998')) {
    return `+998 ${d.slice(3, 5)} ${d.slice(5, 8)} ${d.slice(8, 10)} ${d.slice(10, 12)}`
  }
  return phone
}

/** A stable bucket for a text, such as the colour of an avatar. */
export function hashIndex(text: string, n: number): number {
  let h = 0
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0
  return Math.abs(h) % n
}
