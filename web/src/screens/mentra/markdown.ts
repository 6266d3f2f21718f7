// Mentra's small Markdown reader. It turns an answer into plain block and inline records;
// the components build elements from them, so nothing of the answer is ever read as HTML.

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'bold'; children: Inline[] }
  | { kind: 'italic'; children: Inline[] }
  | { kind: 'code'; text: string }
  | { kind: 'link'; target: string; children: Inline[] }

export type Block =
  | { kind: 'code'; text: string }
  | { kind: 'heading'; level: 2 | 3 | 4; id: string; text: string }
  | { kind: 'rule' }
  | { kind: 'quote'; text: string }
  | { kind: 'checklist'; items: { done: boolean; text: string }[] }
  | { kind: 'bullets'; items: string[] }
  | { kind: 'numbers'; start: number; items: string[] }
  | { kind: 'paragraph'; text: string }

/** Where a link may open: inside the program, in a new window, or nowhere (its text only). */
export type LinkOpen = 'router' | 'window' | 'none'
/** Where a link stands: quotes open every kept link in a new window, checklists keep none. */
export type LinkPlace = 'normal' | 'quote' | 'checklist'

const KEPT = /^(https?:\/\/|mailto:)/i
// A path of the program: "/" followed by neither "/" nor "\", which browsers read as
// the start of another host ("/\evil.example" opens http://evil.example/).
const IN_APP = /^\/(?![/\\])/

export function linkOpen(target: string, place: LinkPlace = 'normal'): LinkOpen {
  if (place === 'checklist') return 'none'
  const internal = IN_APP.test(target)
  if (!internal && !KEPT.test(target)) return 'none'
  return internal && place === 'normal' ? 'router' : 'window'
}

// Earliest match wins; at one position the alternatives are tried in this order.
const INLINE = /\*\*(.+?)\*\*|__(.+?)__|`([^`]+)`|\[([^\]]*)\]\(([^\s)]+)\)|\*(\S.*?)\*|_(\S.*?)_/

export function parseInline(text: string): Inline[] {
  const out: Inline[] = []
  let rest = text
  while (rest) {
    const m = INLINE.exec(rest)
    if (!m) {
      out.push({ kind: 'text', text: rest })
      break
    }
    if (m.index > 0) out.push({ kind: 'text', text: rest.slice(0, m.index) })
    if (m[1] !== undefined || m[2] !== undefined) out.push({ kind: 'bold', children: parseInline(m[1] ?? m[2]) })
    else if (m[3] !== undefined) out.push({ kind: 'code', text: m[3] })
    else if (m[5] !== undefined) out.push({ kind: 'link', target: m[5], children: parseInline(m[4]) })
    else out.push({ kind: 'italic', children: parseInline(m[6] ?? m[7]) })
    rest = rest.slice(m.index + m[0].length)
  }
  return out
}

export function plainText(nodes: Inline[]): string {
  return nodes.map((n) => (n.kind === 'text' || n.kind === 'code' ? n.text : plainText(n.children))).join('')
}

const HEADING = /^(#{1,3})\s+(.*)$/
const RULE = /^(-{3,}|\*{3,})$/
const CHECK = /^[-*+] \[( |x|X)\] (.*)$/
const BULLET = /^[-*+]\s+(.*)$/
const NUMBER = /^(\d+)[.)]\s+(.*)$/

export function parseBlocks(source: string): Block[] {
  const lines = source.replace(/\r\n?/g, '\n').split('\n')
  const blocks: Block[] = []
  let para: string[] = []
  let headings = 0
  // the quote or list that the next line of the same kind joins
  const open: { run: Block | null } = { run: null }
  const start = (block: Block) => {
    if (para.length) blocks.push({ kind: 'paragraph', text: para.join(' ') })
    para = []
    blocks.push(block)
    open.run = block
  }

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].trim()
    let m: RegExpExecArray | null
    const run = open.run
    if (line.startsWith('```')) {
      const code: string[] = []
      let j = i + 1
      while (j < lines.length && !lines[j].trim().startsWith('```')) code.push(lines[j++])
      start({ kind: 'code', text: code.join('\n') })
      open.run = null
      i = j
    } else if (line === '') {
      if (para.length) blocks.push({ kind: 'paragraph', text: para.join(' ') })
      para = []
      open.run = null
    } else if ((m = HEADING.exec(line))) {
      start({ kind: 'heading', level: (m[1].length + 1) as 2 | 3 | 4, id: `h-${headings++}`, text: m[2] })
      open.run = null
    } else if (RULE.test(line)) {
      start({ kind: 'rule' })
      open.run = null
    } else if (line.startsWith('>')) {
      const text = line.slice(1).replace(/^\s/, '')
      if (run?.kind === 'quote') run.text = `${run.text} ${text}`
      else start({ kind: 'quote', text })
    } else if ((m = CHECK.exec(line))) {
      const item = { done: m[1] !== ' ', text: m[2] }
      if (run?.kind === 'checklist') run.items.push(item)
      else start({ kind: 'checklist', items: [item] })
    } else if ((m = BULLET.exec(line))) {
      if (run?.kind === 'bullets') run.items.push(m[1])
      else start({ kind: 'bullets', items: [m[1]] })
    } else if ((m = NUMBER.exec(line))) {
      if (run?.kind === 'numbers') run.items.push(m[2])
      else start({ kind: 'numbers', start: Number(m[1]), items: [m[2]] })
    } else {
      para.push(line)
      open.run = null
    }
  }
  if (para.length) blocks.push({ kind: 'paragraph', text: para.join(' ') })
  return blocks
}

export interface AnswerTable {
  kind: 'table'
  head: string[]
  rows: string[][]
  figures: boolean[]
}
export type AnswerPart = { kind: 'text'; text: string } | AnswerTable

const ROW = /^\s*\|.*\|\s*$/
const SEPARATOR = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/
const FIGURE = /^[+\-\u2212\u2013]?\s?\d[\d\s.,:/]*\s?(%|pp|pts|min|h|d|x|\u00d7|so['\u2018\u2019\u02bb]m|mln|[KM])?$/i
const DURATION = /^\d+\s?(d|h|min|s)(\s\d+\s?(h|min|s))+$/i
const BLANK = new Set(['', '\u2014', '\u2013', '-'])

export function tableCells(line: string): string[] {
  let text = line.trim()
  if (text.startsWith('|')) text = text.slice(1)
  if (text.endsWith('|')) text = text.slice(0, -1)
  return text.split('|').map((c) => c.trim())
}

export function isFigure(text: string): boolean {
  return FIGURE.test(text) || DURATION.test(text)
}

/** Which columns hold figures: some body cell is one and every other is one or blank. */
export function figureColumns(head: string[], rows: string[][]): boolean[] {
  const width = Math.max(head.length, ...rows.map((r) => r.length))
  return Array.from({ length: width }, (_, col) => {
    let some = false
    for (const row of rows) {
      const plain = plainText(parseInline(row[col] ?? '')).trim()
      if (BLANK.has(plain)) continue
      if (!isFigure(plain)) return false
      some = true
    }
    return some
  })
}

/** An answer as runs of Markdown text and the tables between them. */
export function splitAnswer(source: string): AnswerPart[] {
  const lines = source.replace(/\r\n?/g, '\n').split('\n')
  const parts: AnswerPart[] = []
  let text: string[] = []
  const flush = () => {
    const joined = text.join('\n').trim()
    if (joined) parts.push({ kind: 'text', text: joined })
    text = []
  }
  for (let i = 0; i < lines.length; i++) {
    const next = lines[i + 1]
    if (ROW.test(lines[i]) && next !== undefined && next.includes('-') && SEPARATOR.test(next)) {
      flush()
      const head = tableCells(lines[i])
      const rows: string[][] = []
      let j = i + 2
      while (j < lines.length && ROW.test(lines[j])) rows.push(tableCells(lines[j++]))
      parts.push({ kind: 'table', head, rows, figures: figureColumns(head, rows) })
      i = j - 1
    } else {
      text.push(lines[i])
    }
  }
  flush()
  return parts
}
