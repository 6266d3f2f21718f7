// The made-up family that fills the library's previews and the insertion of a
// placeholder into a text; the keys, filler and splitter are the call screens' too.

import { placeholderText, type SampleValues } from '../shared/stepKinds'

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
