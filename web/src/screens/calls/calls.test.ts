import { describe, expect, it } from 'vitest'
import type { Call, Stage } from '../../api'
import { focusKeepsKeys, moveToFor, nextUncovered, scriptIdOf, tomorrowAtTen } from './live'
import { gradeCsv, scriptCsv, sortCalls, todayFigures } from './calls'
import { talkShare } from '../shared/callText'
import { aCall, aReview, aStage } from '../../test/records'

const local = (d: number, h: number) => new Date(2026, 11, d, h, 0).toISOString()
const call = (id: number, patch: Partial<Call> = {}): Call => aCall({ id, started_at: local(17, 10), duration_sec: 60, outcome: 'interested', ...patch })

describe("today's figures", () => {
  const now = new Date(2026, 11, 17, 15, 0)

  it('count only calls started on the computer’s own day', () => {
    const calls = [
      call(1, { duration_sec: 90, ai: aReview({ score: 80 }) }),
      call(2, { outcome: 'no_answer', duration_sec: 20 }),
      call(3, { outcome: 'callback', duration_sec: 50, ai: aReview({ score: 71 }) }),
      call(4, { started_at: local(16, 23), ai: aReview({ score: 10 }) }), // yesterday evening here, today at UTC+5 for most zones
    ]
    expect(todayFigures(calls, now)).toEqual({ calls: 3, answered: (2 / 3) * 100, talkMinutes: 3, score: 76 })
  })

  it('show no share and no score without calls', () => {
    expect(todayFigures([], now)).toEqual({ calls: 0, answered: null, talkMinutes: 0, score: null })
  })
})

describe('the history', () => {
  const rows = [
    call(1, { ai: aReview({ score: 40, grade: 'F' }), lead_name: 'bobur', duration_sec: 30 }),
    call(2, { ai: null, lead_name: 'Anvar', duration_sec: 300 }),
    call(3, { ai: aReview({ score: 90, grade: 'A' }), lead_name: 'Cora', duration_sec: 10, started_at: local(17, 12) }),
  ]
  it.each([
    ['grade', [2, 1, 3]], // without a review below every reviewed call
    ['-grade', [3, 1, 2]],
    ['lead', [2, 1, 3]],
    ['-duration', [2, 1, 3]],
    ['-started', [3, 2, 1]],
    ['', [3, 2, 1]], // newest first by default
  ])('sorted by %j', (ordering, ids) => {
    expect(sortCalls(rows, ordering).map((c) => c.id)).toEqual(ids)
  })

  it('writes the script with its steps and the grade with its score for the CSV', () => {
    expect(scriptCsv(call(1, { script_name: 'First call', steps_done: ['a', 'b'], steps_total: 5 }))).toBe('First call (2/5)')
    expect(scriptCsv(call(1, { script_name: 'First call', steps_total: 0 }))).toBe('First call')
    expect(scriptCsv(call(1))).toBe('')
    expect(gradeCsv(call(1, { ai: aReview({ grade: 'B', score: 77.6 }) }))).toBe('B 78')
  })
})

describe('who did the talking', () => {
  it.each([
    [0.6, 'much', 60],
    [0.3, 'balanced', 30],
    [0.29, 'family', 29],
    [0.66, 'over', 66],
    [1.4, 'over', 100],
  ])('%s of the talk is %s', (ratio, verdict, agent) => {
    expect(talkShare(ratio)).toMatchObject({ verdict, agent })
  })
  it('says nothing without a ratio', () => expect(talkShare(undefined)).toBeNull())
})

describe('the live call', () => {
  const stage = (key: string, position: number): Stage => aStage({ id: position, key, name: key, position, kind: 'open' })
  const stages = [stage('new', 1), stage('trial', 3), stage('enrolled', 6), stage('negotiation', 5)]

  it.each([
    ['trial_booked', 'new', 'trial'],
    ['trial_booked', 'negotiation', null], // already past the trial
    ['enrolled', 'negotiation', 'enrolled'],
    ['enrolled', null, 'enrolled'],
    ['interested', 'new', null],
  ])('%s from %s moves to %s', (outcome, from, to) => {
    expect(moveToFor(outcome, stages, from)).toBe(to)
  })
  it('offers no move to a stage the workspace lacks', () => {
    expect(moveToFor('trial_booked', [stage('new', 1)], 'new')).toBeNull()
  })

  it.each([['12', 12], ['abc', null], ['0', null], ['-3', null], [['7', '8'], 7], [undefined, null]])('?script=%j is %s', (raw, id) => {
    expect(scriptIdOf(raw)).toBe(id)
  })

  it('goes to the next uncovered step, or past the end', () => {
    const ids = ['a', 'b', 'c', 'd']
    expect(nextUncovered(ids, new Set(['a', 'b']), 0)).toBe(2)
    expect(nextUncovered(ids, new Set(['a', 'd']), 2)).toBe(4)
    expect(nextUncovered(ids, new Set(), 3)).toBe(4)
  })

  it('calls back tomorrow at 10:00 in the workspace’s zone', () => {
    // 23:30 in Tashkent on the 17th: tomorrow is the 18th there
    expect(tomorrowAtTen(Date.parse('2026-12-17T18:30:00Z'), 'Asia/Tashkent')).toBe('2026-12-18T05:00:00Z')
  })

  it('leaves Space and Enter to buttons, links, fields and the choice controls', () => {
    const el = (html: string) => {
      const host = document.createElement('div')
      host.innerHTML = html
      return host.firstElementChild
    }
    expect(focusKeepsKeys(el('<button>x</button>'))).toBe(true)
    expect(focusKeepsKeys(el('<a href="#">x</a>'))).toBe(true)
    expect(focusKeepsKeys(el('<textarea></textarea>'))).toBe(true)
    expect(focusKeepsKeys(el('<div role="radio"></div>'))).toBe(true)
    expect(focusKeepsKeys(el('<div role="radiogroup"></div>'))).toBe(false)
    expect(focusKeepsKeys(document.body)).toBe(false)
    expect(focusKeepsKeys(null)).toBe(false)
  })
})
