// Double-brace placeholders in templates and script lines: the keys offered for
// insertion, the made-up family that fills the previews, and the filler and splitter
// that the previews and cards draw with.

export const PLACEHOLDER_KEYS = ['name', 'student', 'course', 'price', 'centre', 'manager'] as const
export type PlaceholderKey = (typeof PLACEHOLDER_KEYS)[number]

/** A placeholder as it is inserted: no blanks inside the braces. */
export const placeholderText = (key: string) => `{{${key}}}`

// Blanks are allowed inside the braces; keys are lower-case letters and underscores.
const PLACEHOLDER = /\{\{\s*([a-z_]+)\s*\}\}/g

export type SampleValues = Record<string, string>

/** Every placeholder with a value is replaced; one without stays as written. */
export function fillPlaceholders(text: string, values: SampleValues): string {
  return text.replace(PLACEHOLDER, (whole, key: string) => (Object.hasOwn(values, key) ? values[key] : whole))
}

export interface TextRun {
  text: string
  /** The placeholder's key when the run is one. */
  key?: string
}

/** Cuts a text into plain runs and placeholder runs, in order. */
export function splitPlaceholders(text: string): TextRun[] {
  const runs: TextRun[] = []
  let at = 0
  for (const m of text.matchAll(PLACEHOLDER)) {
    const start = m.index ?? 0
    if (start > at) runs.push({ text: text.slice(at, start) })
    runs.push({ text: m[0], key: m[1] })
    at = start + m[0].length
  }
  if (at < text.length) runs.push({ text: text.slice(at) })
  return runs
}

export interface SampleSource {
  courses: ReadonlyArray<{ name?: unknown; price?: unknown }>
  centreName: string
  branch: unknown
  userName: string | null | undefined
  money: (value: number) => string
}

export const SAMPLE_CONTACT = { first: 'Malika', full: 'Malika Rahimova', student: 'Jasur' }

/** The family the previews show: fixed names, the workspace's second course, centre and manager. */
export function sampleFamily(src: SampleSource): SampleValues {
  const course = src.courses[1] ?? src.courses[0]
  const courseName = typeof course?.name === 'string' && course.name ? course.name : 'IELTS Foundation'
  const price = typeof course?.price === 'number' && Number.isFinite(course.price) ? course.price : 750000
  const values: SampleValues = {
    name: SAMPLE_CONTACT.first,
    full_name: SAMPLE_CONTACT.full,
    student: SAMPLE_CONTACT.student,
    course: courseName,
    price: src.money(price),
    centre: src.centreName || 'Orrinvale',
    manager: (src.userName ?? '').trim().split(/\s+/)[0] ?? '',
  }
  if (typeof src.branch === 'string') values.branch = src.branch
  return values
}

/**
 * Puts a placeholder over the selected part of a text, or at the cursor, or at the
 * end when the field never had one; answers the new text and where the cursor goes.
 */
export function insertPlaceholder(
  text: string,
  key: string,
  selection: { start: number; end: number } | null,
): { text: string; cursor: number } {
  const piece = placeholderText(key)
  const start = selection ? Math.max(0, Math.min(selection.start, text.length)) : text.length
  const end = selection ? Math.max(start, Math.min(selection.end, text.length)) : text.length
  return { text: text.slice(0, start) + piece + text.slice(end), cursor: start + piece.length }
}
