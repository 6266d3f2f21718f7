// A Mentra draft is written for one sample family; before it goes to the whole audience
// that family's details are turned back into the placeholders each family gets filled.

export interface SampleFamily {
  full_name?: string | null
  student_name?: string | null
  course_name?: string | null
  owner_name?: string | null
}

const firstWord = (v: string | null | undefined) => (v ?? '').trim().split(/\s+/)[0] ?? ''
const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

function replaceWord(text: string, piece: string, placeholder: string): string {
  if (piece.length < 2) return text
  return text.replace(new RegExp(`(?<![\\p{L}\\p{N}])${escape(piece)}(?![\\p{L}\\p{N}])`, 'gu'), placeholder)
}

export function draftToPlaceholders(text: string, lead: SampleFamily, centre: string): string {
  let out = text
  out = replaceWord(out, (lead.course_name ?? '').trim(), '{{course}}')
  out = replaceWord(out, centre.trim(), '{{centre}}')
  out = replaceWord(out, firstWord(lead.student_name), '{{student}}')
  out = replaceWord(out, firstWord(lead.full_name), '{{name}}')
  out = replaceWord(out, firstWord(lead.owner_name), '{{manager}}')
  return out
}

export const PLACEHOLDER_CHIPS = ['name', 'student', 'course', 'price', 'centre', 'manager'] as const

/** The text with a placeholder put in at the cursor (replacing a selection), a blank before it when needed. */
export function insertAt(text: string, key: string, start: number, end: number): { text: string; cursor: number } {
  const before = text.slice(0, start)
  const chip = `${before === '' || /\s$/.test(before) ? '' : ' '}{{${key}}}`
  return { text: before + chip + text.slice(end), cursor: start + chip.length }
}
