// Message texts: "|"-separated plural variants, {name} and {0} placeholders, {name:word|words}
// word forms that agree with one named number (for a text with two numbers), and {'…'}
// quoted literals. A text is compiled once and cached by the text itself.

export type Lang = 'uz' | 'ru' | 'en'
export const LANGUAGES: readonly Lang[] = ['uz', 'ru', 'en']

export function isLang(v: unknown): v is Lang {
  return v === 'uz' || v === 'ru' || v === 'en'
}

type Piece = { text: string } | { named: string } | { index: number } | { form: string; words: string[] }
type Variant = Piece[]
export type Args = Record<string, unknown> | unknown[] | undefined

/** The position of the plural variant for count `c` among `k` variants. */
export function pluralIndex(lang: string, c: number, k: number): number {
  if (lang === 'ru') {
    if (k < 3) return c === 1 ? 0 : 1
    const z = k === 4 ? 1 : 0
    const a = Math.abs(c)
    if (z === 1 && a === 0) return 0
    if (a % 10 === 1 && a % 100 !== 11) return z
    if (a % 10 >= 2 && a % 10 <= 4 && !(a % 100 >= 12 && a % 100 <= 14)) return z + 1
    return z + 2
  }
  if (k === 3) return c === 0 ? 0 : c === 1 ? 1 : 2
  return Math.abs(c) === 1 ? 0 : 1
}

function splitVariants(text: string): string[] {
  const out: string[] = []
  let cur = ''
  let depth = 0
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]
    if (ch === '\\' && text[i + 1] === '|') {
      cur += '|'
      i++
    } else if (ch === '{') {
      depth++
      cur += ch
    } else if (ch === '}') {
      depth = Math.max(0, depth - 1)
      cur += ch
    } else if (ch === '|' && depth === 0) {
      out.push(cur)
      cur = ''
    } else {
      cur += ch
    }
  }
  out.push(cur)
  return out.length > 1 ? out.map((v) => v.trim()) : out
}

const PLACEHOLDER = /\{\s*(?:'([^']*)'|(\d+)|([A-Za-z_$][A-Za-z0-9_$]*))\s*\}/y
const WORD_FORM = /\{\s*([A-Za-z_$][A-Za-z0-9_$]*)\s*:([^{}]*)\}/y

function parseVariant(text: string): Variant {
  const pieces: Variant = []
  let lit = ''
  let i = 0
  while (i < text.length) {
    if (text[i] === '{') {
      WORD_FORM.lastIndex = i
      const f = WORD_FORM.exec(text)
      if (f) {
        if (lit) pieces.push({ text: lit })
        lit = ''
        pieces.push({ form: f[1], words: f[2].split('|').map((w) => w.trim()) })
        i = WORD_FORM.lastIndex
        continue
      }
      PLACEHOLDER.lastIndex = i
      const m = PLACEHOLDER.exec(text)
      if (m) {
        if (m[1] !== undefined) {
          lit += m[1]
        } else {
          if (lit) pieces.push({ text: lit })
          lit = ''
          pieces.push(m[2] !== undefined ? { index: Number(m[2]) } : { named: m[3] })
        }
        i = PLACEHOLDER.lastIndex
        continue
      }
    }
    lit += text[i]
    i++
  }
  if (lit) pieces.push({ text: lit })
  return pieces
}

export interface CompiledMessage {
  variants: Variant[]
}

const cache = new Map<string, CompiledMessage>()

export function compileMessage(text: string): CompiledMessage {
  let compiled = cache.get(text)
  if (!compiled) {
    compiled = { variants: splitVariants(text).map(parseVariant) }
    cache.set(text, compiled)
  }
  return compiled
}

function show(v: unknown): string {
  if (v === undefined || v === null) return ''
  if (typeof v === 'object') return JSON.stringify(v)
  return String(v)
}

function valueOf(args: Args, piece: { named: string } | { index: number }): unknown {
  if (!args) return undefined
  if ('named' in piece) return Array.isArray(args) ? undefined : args[piece.named]
  return Array.isArray(args) ? args[piece.index] : args[String(piece.index)]
}

const isNum = (v: unknown): v is number => typeof v === 'number'
const blank = (v: unknown) => v === undefined || v === null || v === ''

/** A number given as a number or as its formatted text ("1 234", "12,000"); NaN otherwise. */
function countOf(v: unknown): number {
  if (isNum(v)) return v
  const digits = typeof v === 'string' ? v.replace(/[\s\u00a0\u202f,.]/g, '') : ''
  return /^-?\d+$/.test(digits) ? Number(digits) : NaN
}

/** The word form of a {name:…} piece for its own number; the last form when it is not one. */
function wordFor(lang: string, args: Args, piece: { form: string; words: string[] }): string {
  const c = countOf(valueOf(args, { named: piece.form }))
  const { words } = piece
  return Number.isNaN(c) ? words[words.length - 1] : words[pluralIndex(lang, c, words.length)]
}

/** The number that picks a plural variant: named count, else named n, else the count argument. */
export function messageCount(named: Args, count?: number): number {
  const obj = named && !Array.isArray(named) ? named : undefined
  if (isNum(obj?.count)) return obj.count as number
  if (isNum(obj?.n)) return obj.n as number
  return count ?? -1
}

/** Renders a message text with its arguments; the count picks the plural variant. */
export function formatMessage(lang: string, text: string, named?: Args, count?: number): string {
  const { variants } = compileMessage(text)
  let args = named
  if (count !== undefined && !Array.isArray(named)) {
    // A counted call fills a missing or empty n or count with the count itself.
    const obj: Record<string, unknown> = { ...(named ?? {}) }
    if (blank(obj.n)) obj.n = count
    if (blank(obj.count)) obj.count = count
    args = obj
  }
  const variant =
    variants.length > 1 ? variants[pluralIndex(lang, messageCount(named, count), variants.length)] : variants[0]
  let out = ''
  for (const p of variant) out += 'text' in p ? p.text : 'form' in p ? wordFor(lang, args, p) : show(valueOf(args, p))
  return out
}
