// The board's cards and figures: joining the three lists, the client filters, pending
// moves, card order, time in stage and the header counts of won and lost columns.
import { describe, expect, it } from 'vitest'
import type { Stage } from '../../api'
import type { Lead } from '../../api'
import { boardCards, cardMatches, collectAll, columnCount, isLate, pipelineFigures, stageAge } from './board'
import { aLead, aStage } from '../../test/records'

const stages: Stage[] = [
  aStage({ id: 1, key: 'new', name: 'New', position: 1, kind: 'open', probability: 10, sla_hours: 48 }),
  aStage({ id: 2, key: 'trial', name: 'Trial lesson', position: 2, kind: 'open', probability: 50, sla_hours: null }),
  aStage({ id: 3, key: 'enrolled', name: 'Enrolled', position: 3, kind: 'won', probability: 100 }),
  aStage({ id: 4, key: 'lost', name: 'Lost', position: 4, kind: 'lost', probability: 0 }),
]
const stageByKey = (k: string) => stages.find((s) => s.key === k)
const stageById = (id: number) => stages.find((s) => s.id === id)

let nextId = 1
function lead(over: Partial<Lead> = {}): Lead {
  const st = stageByKey((over.stage_key as string) ?? 'new')!
  return aLead({
    id: nextId++,
    full_name: 'Aziza Karimova',
    phone: '+998901234567',
    stage_id: st.id,
    stage_key: st.key,
    stage_name: st.name,
    stage_kind: st.kind,
    score: 50,
    value: 0,
    tags: [],
    created_at: '2026-01-01T00:00:00Z',
    stage_changed_at: '2026-01-01T00:00:00Z',
    ...over,
  })
}

const NOW = Date.parse('2026-03-10T12:00:00Z')
const ago = (minutes: number) => new Date(NOW - minutes * 60_000).toISOString()

describe('the cards', () => {
  it('joins the lists once each and shows a pending move in its target stage', () => {
    const a = lead({ score: 40, stage_key: 'new' })
    const b = lead({ score: 90, stage_key: 'trial' })
    const won1 = lead({ stage_key: 'enrolled', stage_changed_at: ago(600) })
    const won2 = lead({ stage_key: 'enrolled', stage_changed_at: ago(60) })
    const cards = boardCards({
      lists: [[a, b], [won1, won2, b], undefined],
      filter: { course: null, search: '' },
      pending: new Map([[a.id, 'lost']]),
      stage: stageByKey,
      now: ago(0),
    })
    const column = (key: string) => cards.filter((c) => c.stage_key === key).map((c) => c.id)
    expect(cards).toHaveLength(4)
    expect([column('new'), column('trial'), column('enrolled'), column('lost')]).toEqual([[], [b.id], [won2.id, won1.id], [a.id]])
    expect(cards.find((c) => c.id === a.id)).toMatchObject({ stage_kind: 'lost', stage_id: 4, stage_changed_at: ago(0) })
  })

  it.each([
    ['a part of the name in another case', { full_name: 'Aziza Karimova' }, 'KARIM', true],
    ['the learner', { student_name: 'Sardor' }, 'sard', true],
    ['the course name', { course_name: 'IELTS Foundation' }, 'ielts', true],
    ['a part of a tag', { tags: ['lab'] }, 'ab', true],
    ['three digits in a row of the phone', { phone: '+998 90 123 45 67' }, '123', true],
    ['two digits are not a phone search', { phone: '+998 90 123 45 67', full_name: 'X' }, '12', false],
    ['digits not in a row', { phone: '+998901234567', full_name: 'X' }, '135', false],
    ['nothing matching', { full_name: 'Bobur' }, 'zz', false],
  ] as const)('search: %s', (_, over, search, hit) => {
    expect(cardMatches(lead(over as Partial<Lead>), { course: null, search })).toBe(hit)
  })

  it('orders open cards by score and closed ones by entry into their stage', () => {
    const low = lead({ score: 20, stage_changed_at: ago(1) })
    const high = lead({ score: 80, stage_changed_at: ago(900) })
    const old = lead({ stage_key: 'lost', score: 99, stage_changed_at: ago(900) })
    const fresh = lead({ stage_key: 'lost', score: 1, stage_changed_at: ago(1) })
    const cards = boardCards({ lists: [[low, high], [], [old, fresh]], filter: { course: null, search: '' }, pending: new Map(), stage: stageByKey, now: ago(0) })
    expect(cards.filter((c) => c.stage_kind === 'open').map((c) => c.id)).toEqual([high.id, low.id])
    expect(cards.filter((c) => c.stage_kind === 'lost').map((c) => c.id)).toEqual([fresh.id, old.id])
  })

  it('the course filter keeps the leads of that course only', () => {
    expect(cardMatches(lead({ course_id: 2 }), { course: 2, search: '' })).toBe(true)
    expect(cardMatches(lead({ course_id: 3 }), { course: 2, search: '' })).toBe(false)
    expect(cardMatches(lead({ course_id: null }), { course: 2, search: '' })).toBe(false)
  })
})

describe('time in the stage', () => {
  it.each([
    [0, 1, 'min'],
    [59, 59, 'min'],
    [60, 1, 'h'],
    [1439, 23, 'h'],
    [1440, 1, 'd'],
    [49 * 60, 2, 'd'],
  ] as const)('%i minutes show as %i %s', (minutes, n, unit) => {
    expect(stageAge(ago(minutes), NOW)).toMatchObject({ n, unit, minutes })
  })

  it('is late only in an open stage with a limit, past that limit', () => {
    expect(isLate(stageByKey('new'), 49 * 60)).toBe(true)
    expect(isLate(stageByKey('new'), 48 * 60)).toBe(false)
    expect(isLate(stageByKey('trial'), 100_000)).toBe(false)
    expect(isLate({ ...stageByKey('lost')!, sla_hours: 1 }, 100)).toBe(false)
  })
})

describe('column counts', () => {
  it.each([
    ['a single won stage shows the total of its list', 'enrolled', 30, 120, false, { count: 120, partial: true }],
    ['with a filter on, only the cards', 'enrolled', 30, 120, true, { count: 30, partial: false }],
    ['a total no larger than the cards', 'lost', 12, 12, false, { count: 12, partial: false }],
    ['an open stage counts its cards', 'new', 7, 300, false, { count: 7, partial: false }],
  ] as const)('%s', (_, key, shown, total, filtered, want) => {
    expect(columnCount(stageByKey(key)!, stages, shown, total, filtered)).toEqual(want)
  })

  it('a won stage with a second won stage beside it counts its cards', () => {
    const two = [...stages, { id: 5, key: 'paid', name: 'Paid', position: 5, kind: 'won' } as Stage]
    expect(columnCount(stageByKey('enrolled')!, two, 30, 120, false)).toEqual({ count: 30, partial: false })
  })
})

describe('figures of the open pipeline', () => {
  const all = {
    items: [
      lead({ stage_key: 'new', value: 500_000, temperature: 'hot' }),
      lead({ stage_key: 'trial', value: 1_000_001, temperature: 'warm', full_name: 'Bobur' }),
      lead({ stage_key: 'trial', value: 300_000, temperature: 'hot', full_name: 'Bobur Aliyev' }),
    ],
    total: 3,
  }

  it('count, value, weighted forecast and hot leads', () => {
    expect(pipelineFigures(all, '', stageById)).toEqual({ open: 3, value: 1_800_001, forecast: 700_001, hot: 2 })
  })

  it('the open count is the core’s total, not the leads that arrived', () => {
    expect(pipelineFigures({ ...all, total: 450 }, '', stageById).open).toBe(450)
  })

  it('a search narrows every figure by the same rule as the cards', () => {
    expect(pipelineFigures(all, 'bobur', stageById)).toEqual({ open: 2, value: 1_300_001, forecast: 650_001, hot: 1 })
  })
})

describe('collecting every lead of a query', () => {
  it('asks page after page until the total is reached', async () => {
    const rows = Array.from({ length: 4500 }, () => lead())
    const asked: Array<[number, number]> = []
    const got = await collectAll(async (limit, offset) => {
      asked.push([limit, offset])
      return { items: rows.slice(offset, offset + limit), total: rows.length }
    })
    expect(asked).toEqual([[2000, 0], [2000, 2000], [2000, 4000]])
    expect(got.items).toHaveLength(4500)
    expect(got.total).toBe(4500)
  })

  it('stops when a page comes back empty though the total promised more', async () => {
    let calls = 0
    const got = await collectAll(async () => (++calls === 1 ? { items: [lead()], total: 5 } : { items: [], total: 5 }))
    expect(calls).toBe(2)
    expect(got).toMatchObject({ total: 5 })
    expect(got.items).toHaveLength(1)
  })
})
