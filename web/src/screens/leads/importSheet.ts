// Reading a sheet of enquiries (CSV, TSV or rows pasted from a spreadsheet) into lead
// objects for `leads.import`. The core only creates the leads and skips known numbers;
// everything the sheet means is worked out here.

export type SheetField = 'full_name' | 'phone' | 'student_name' | 'course' | 'source' | 'note'

/** The fixed column order of a sheet without a header row. */
export const FIELD_ORDER: readonly SheetField[] = ['full_name', 'phone', 'student_name', 'course', 'source', 'note']

const HEADER_NAMES: Record<SheetField, readonly string[]> = {
  full_name: ['full_name', 'full name', 'name', 'parent', 'contact', 'ism', 'fio', 'имя', 'фио'],
  phone: ['phone', 'tel', 'telephone', 'mobile', 'number', 'telefon', 'телефон'],
  student_name: ['student_name', 'student name', 'student', 'learner', 'child', "o'quvchi", 'ученик'],
  course: ['course', 'kurs', 'курс'],
  source: ['source', 'manba', 'источник'],
  note: ['note', 'notes', 'comment', 'izoh', 'комментарий'],
}

/** Lower case, every kind of typed apostrophe made the ASCII one, trimmed. */
export function normaliseName(text: string): string {
  return text.toLocaleLowerCase().replace(/[\u2018\u2019\u02bb\u02bc`]/g, "'").trim()
}

/**
 * The text of a sheet file: UTF-8 when the bytes are valid UTF-8 (a byte-order mark is
 * dropped), else Windows-1251, in which Russian-locale spreadsheet programs save CSV.
 */
export function decodeSheet(bytes: ArrayBuffer | Uint8Array): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
  } catch {
    return new TextDecoder('windows-1251').decode(bytes)
  }
}

/** Tab when the first line has one; else ";" when it has more semicolons than commas; else ",". */
export function detectDelimiter(text: string): string {
  const end = text.search(/[\r\n]/)
  const first = end < 0 ? text : text.slice(0, end)
  if (first.includes('\t')) return '\t'
  const count = (ch: string) => first.split(ch).length - 1
  return count(';') > count(',') ? ';' : ','
}

/** The sheet's rows of trimmed cells; rows whose cells are all empty are dropped. */
export function readSheet(text: string): string[][] {
  const delimiter = detectDelimiter(text)
  const rows: string[][] = []
  let row: string[] = []
  let cell = ''
  let quoted = false
  const endCell = () => {
    row.push(cell.trim())
    cell = ''
  }
  const endRow = () => {
    endCell()
    if (row.some((c) => c !== '')) rows.push(row)
    row = []
  }
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') {
          cell += '"'
          i++
        } else quoted = false
      } else cell += ch
    } else if (ch === '"' && cell === '') quoted = true
    else if (ch === delimiter) endCell()
    else if (ch === '\n') endRow()
    else if (ch === '\r') {
      if (text[i + 1] === '\n') i++
      endRow()
    } else cell += ch
  }
  if (cell !== '' || row.length > 0 || quoted) endRow()
  return rows
}

export type ColumnMap = Record<SheetField, number>

export interface SheetLayout {
  header: boolean
  columns: ColumnMap
  data: string[][]
}

/** Finds the header row (a cell naming the full name or the phone) and each field's column. */
export function mapColumns(rows: string[][]): SheetLayout {
  const first = (rows[0] ?? []).map(normaliseName)
  const names = (field: SheetField) => HEADER_NAMES[field]
  const header = first.some((c) => names('full_name').includes(c) || names('phone').includes(c))
  const columns = {} as ColumnMap
  FIELD_ORDER.forEach((field, i) => {
    columns[field] = header ? first.findIndex((c) => names(field).includes(c)) : i
  })
  return { header, columns, data: header ? rows.slice(1) : rows }
}

/** A phone in the stored form, or the empty text when the cell holds no usable number. */
export function sheetPhone(cell: string): string {
  const d = cell.replace(/[^0-9]/g, '')
  if (d.length === 9) return '+998' + d
  if (d.length === 12 && d.startsWith('998')) return '+' + d
  if (d.length === 10 && d.startsWith('8')) return '+998' + d.slice(1)
  return ''
}

export interface Named {
  id: number
  name?: string | null
}

/** The catalogue item a typed name means: the same name, else one beginning the other, else one containing it. */
export function matchCatalog(cell: string, items: readonly Named[]): number | null {
  const wanted = normaliseName(cell)
  if (!wanted) return null
  const named = items.map((it) => ({ id: it.id, name: normaliseName(it.name ?? '') }))
  const hit =
    named.find((it) => it.name === wanted) ??
    named.find((it) => it.name !== '' && (it.name.startsWith(wanted) || wanted.startsWith(it.name))) ??
    named.find((it) => it.name.includes(wanted))
  return hit ? hit.id : null
}

// A type, not an interface, so it passes as the operation's plain argument object.
export type LeadImportInput = {
  full_name: string
  phone: string
  contact_kind: 'parent' | 'student'
  student_name: string | null
  course_id: number | null
  source_id: number | null
  note: string
}

export type RowProblem = 'name' | 'phone' | null

export interface SheetRow {
  input: LeadImportInput
  /** The course and source as written in the sheet. */
  course: string
  source: string
  problem: RowProblem
}

export interface Catalogue {
  courses: readonly Named[]
  sources: readonly Named[]
}

export function sheetRows(text: string, catalogue: Catalogue): SheetRow[] {
  const { columns, data } = mapColumns(readSheet(text))
  return data.map((cells) => {
    const cell = (field: SheetField) => {
      const at = columns[field]
      return at >= 0 && at < cells.length ? cells[at] : ''
    }
    const learner = cell('student_name')
    const input: LeadImportInput = {
      full_name: cell('full_name'),
      phone: sheetPhone(cell('phone')),
      contact_kind: learner ? 'parent' : 'student',
      student_name: learner || null,
      course_id: matchCatalog(cell('course'), catalogue.courses),
      source_id: matchCatalog(cell('source'), catalogue.sources),
      note: cell('note'),
    }
    // A name with U+FFFD came from a bad decode: such a lead would count its phone as known.
    const problem: RowProblem = !input.full_name || input.full_name.includes('\uFFFD') ? 'name' : !input.phone ? 'phone' : null
    return { input, course: cell('course'), source: cell('source'), problem }
  })
}

/** The sample sheet the dialog offers while its text is blank. */
export const SAMPLE_SHEET = [
  'full_name,phone,student_name,course,source,note',
  'Dilfuza Yusupova,+998 90 412 37 85,Sardor Yusupov,Kids English,Instagram,Asked about evening groups',
  'Bahodir Karimov,93 518 44 07,Malika Karimova,IELTS Foundation,Telegram,Wants a trial lesson on Saturday',
  'Nigora Tursunova,998971203366,,Mathematics,Referral,Call after 18:00',
].join('\n')
