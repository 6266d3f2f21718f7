import { describe, expect, it } from 'vitest'
import { answers, type OpName } from './contract'
import { problemsOf, problemText } from './schema'

// The answers the core's tests hold (tests/answers, written by page_answers_test.cpp): one
// real answer of every operation, some with a second case ("op@case.json").
const HELD = import.meta.glob<{ op: string; args: unknown; answer?: unknown; error?: string }>('../../../tests/answers/*.json', {
  import: 'default',
  eager: true,
})
const held = Object.entries(HELD).map(([path, entry]) => ({ file: path.slice(path.lastIndexOf('/') + 1), ...entry }))

describe('the contract with the core', () => {
  it('found the held answers', () => {
    expect(held.length).toBeGreaterThanOrEqual(Object.keys(answers).length)
  })

  it('describes every operation the core answers, and no other', () => {
    expect([...new Set(held.map((h) => h.op))].sort()).toEqual(Object.keys(answers).sort())
  })

  // Strict: a member the description lacks fails too, so that the declared types are the whole answer.
  it.each(held.filter((h) => 'answer' in h).map((h) => [h.file, h] as const))('%s fits its declared type', (_file, h) => {
    const problems = problemsOf(answers[h.op as OpName], h.answer, true, 30).map(problemText)
    expect(problems).toEqual([])
  })
})
