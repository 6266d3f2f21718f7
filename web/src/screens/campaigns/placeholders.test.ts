import { describe, expect, it } from 'vitest'
import { draftToPlaceholders, insertAt } from './placeholders'

const lead = { full_name: 'Malika Yusupova', student_name: 'Sardor Yusupov', course_name: 'General English', owner_name: 'Dilnoza Karimova' }

describe('a draft turned back into placeholders', () => {
  it.each([
    ['Hello Malika! Sardor is welcome at General English.', 'Hello {{name}}! {{student}} is welcome at {{course}}.'],
    ['Orrinvale Academy waits for Sardor — Dilnoza', '{{centre}} waits for {{student}} — {{manager}}'],
    ['Malikaxon and SardorBek stay as written', 'Malikaxon and SardorBek stay as written'],
    ['malika in lower case stays', 'malika in lower case stays'],
    ['Salom, Malika! Sardorга', 'Salom, {{name}}! Sardorга'],
  ])('%j', (text, want) => expect(draftToPlaceholders(text, lead, 'Orrinvale Academy')).toBe(want))

  it('leaves pieces shorter than two characters', () => {
    expect(draftToPlaceholders('A is for Anna', { full_name: 'A Karim' }, '')).toBe('A is for Anna')
  })
})

describe('placeholder chips', () => {
  it.each([
    ['Hi', 2, 2, 'name', 'Hi {{name}}', 11],
    ['Hi ', 3, 3, 'name', 'Hi {{name}}', 11],
    ['', 0, 0, 'course', '{{course}}', 10],
    ['Hi there', 3, 8, 'name', 'Hi {{name}}', 11],
  ])('%j with the cursor %d–%d and %s', (text, start, end, key, want, cursor) => {
    expect(insertAt(text, key, start, end)).toEqual({ text: want, cursor })
  })
})
