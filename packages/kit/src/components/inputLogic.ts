// Parsing and display rules of the text-like inputs, kept apart from the components so
// the rules can be read (and tested) on their own.
import { formatNumber, type Lang } from '../format/number'

/** Reads what a person typed into a number field; null when it is no number. */
export function parseNumberText(text: string, lang: Lang): number | null {
  let t = text.replace(/[\s\u00a0\u202f']/g, '').replace(/[\u2212\u2013]/g, '-')
  if (lang === 'en' && (t.includes('.') || /^-?\d{1,3}(,\d{3})+$/.test(t))) t = t.replace(/,/g, '')
  t = t.replace(',', '.')
  if (t === '' || t === '-' || t === '.') return null
  if (!/^-?\d*(\.\d*)?$/.test(t) || !/\d/.test(t)) return null
  const n = Number(t)
  return Number.isFinite(n) ? n : null
}

export function roundTo(v: number, decimals: number): number {
  const f = 10 ** decimals
  return Math.round(v * f) / f
}

export function clampNumber(v: number, min: number | undefined, max: number | undefined, decimals: number): number {
  let x = v
  if (min !== undefined && min !== null && x < min) x = min
  if (max !== undefined && max !== null && x > max) x = max
  return roundTo(x, decimals)
}

/** The text a number field shows: plain while editing (or without grouping), else formatted. */
export function numberText(value: number | null, lang: Lang, opts: { editing: boolean; grouping: boolean; decimals: number }): string {
  if (value === null || value === undefined || Number.isNaN(value)) return ''
  if (opts.editing || !opts.grouping) {
    const plain = String(value)
    return lang === 'en' ? plain : plain.replace('.', ',')
  }
  return formatNumber(value, lang, opts.decimals)
}

/** One step up or down from a value (or from empty). */
export function stepNumber(
  value: number | null,
  dir: 1 | -1,
  mult: number,
  o: { min?: number; max?: number; step: number; decimals: number },
): number {
  const base = value ?? (dir === 1 ? (o.min ?? 0) - o.step : (o.max ?? 0) + o.step)
  return clampNumber(base + dir * o.step * mult, o.min, o.max, o.decimals)
}

/** Uzbek mobile numbers: "+998" and nine digits. */
// Phone numbers: an Uzbek number is kept as "+998" and nine digits; a number typed with
// "+" or "00" and another country code is kept as that international number, never read
// as an Uzbek one. The longest international number has 15 digits.
const MAX_INTERNATIONAL = 15

/** The digits after an international "+" or "00", or null when the text has neither. */
function internationalDigits(text: string): string | null {
  const t = text.trim()
  const d = t.replace(/\D/g, '')
  if (t.startsWith('+')) return d
  if (d.startsWith('00') && /^[\s(]*0[\s\-()]*0/.test(t)) return d.slice(2)
  return null
}

/** Whether the digits of an international number name another country than Uzbekistan. */
function foreignDigits(text: string): string | null {
  const d = internationalDigits(text)
  // "+9" and "+99" may still become "+998"
  if (d === null || d === '' || '998'.startsWith(d) || d.startsWith('998')) return null
  return d
}

/** The Uzbek local digits of a text, before cutting to nine. */
function localDigits(text: string): string {
  const t = text.trim()
  const intl = internationalDigits(t)
  if (intl !== null) return intl.startsWith('998') ? intl.slice(3) : ''
  const d = t.replace(/\D/g, '')
  if (d.startsWith('998') && d.length > 9) return d.slice(3)
  if (d.startsWith('8') && d.length === 10) return d.slice(1)
  return d
}

export const uzPhone = {
  local(text: string | null | undefined): string {
    return localDigits(text ?? '').slice(0, 9)
  },
  /** "+998" and the local digits, "+" and the digits of a foreign number, or empty. */
  normalize(text: string | null | undefined): string {
    const foreign = foreignDigits(text ?? '')
    if (foreign !== null) return '+' + foreign.slice(0, MAX_INTERNATIONAL)
    const d = uzPhone.local(text)
    return d ? '+998' + d : ''
  },
  /** Whether the text is a number of another country (shown as typed, without "+998"). */
  isForeign(text: string | null | undefined): boolean {
    return foreignDigits(text ?? '') !== null
  },
  /** Whether the field takes the text: a digit too many is refused, never cut away. */
  fits(text: string | null | undefined): boolean {
    const foreign = foreignDigits(text ?? '')
    if (foreign !== null) return foreign.length <= MAX_INTERNATIONAL
    return localDigits(text ?? '').length <= 9
  },
  formatLocal(text: string | null | undefined): string {
    if (uzPhone.isForeign(text)) return uzPhone.normalize(text)
    const d = uzPhone.local(text)
    return [d.slice(0, 2), d.slice(2, 5), d.slice(5, 7), d.slice(7, 9)].filter(Boolean).join(' ')
  },
  /** Text that may be typed or pasted into the field. */
  acceptsInsert(text: string): boolean {
    return /^[\d\s+\-()]*$/.test(text)
  },
}

export function newPasswordAcceptable(fresh: string, again: string): boolean {
  const n = Array.from(fresh ?? '').length
  return n >= 10 && n <= 128 && fresh === again
}
