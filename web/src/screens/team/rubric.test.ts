// The team screens' shared rules: the period in the address, mark bands, percent figures,
// the rubric's order and labels, the staff's rubric table and the calling-hours bars.
import { describe, expect, it } from 'vitest'
import { asPercent, daysCodec, hourBars, markText, markTone, memberLink, rubricLabel, rubricTable, sortRubric, trendDays } from './rubric'

describe('the period', () => {
  it.each([
    [undefined, 30],
    ['7', 7],
    ['90', 90],
    ['30', 30],
    ['14', 30],
    ['abc', 30],
    ['', 30],
    [['7', '90'], 7],
  ])('reads %j as %i days', (raw, want) => {
    expect(daysCodec.parse(raw as string)).toBe(want)
  })

  it('leaves 30 out of the address and writes 7 and 90', () => {
    expect([daysCodec.serialize(30), daysCodec.serialize(7), daysCodec.serialize(90)]).toEqual([undefined, '7', '90'])
    expect([memberLink(3, 30), memberLink(3, 7)]).toEqual(['/team/3', '/team/3?days=7'])
  })
})

describe('marks and percentages', () => {
  it.each([
    [8, 'success'],
    [9.99, 'success'],
    [7.9, 'warning'],
    [6, 'warning'],
    [5.99, 'danger'],
    [0, 'danger'],
    [null, 'danger'],
  ])('a mark of %s is %s', (mark, tone) => {
    expect(markTone(mark)).toBe(tone)
  })

  it.each([
    [0.5, 50],
    [1, 100],
    [0.04, 4],
    [0, 0],
    [75, 75],
    [1.5, 1.5],
    [-0.2, -0.2],
    [undefined, 0],
    ['0.5', 0],
  ])('asPercent(%j) is %s', (value, want) => {
    expect(asPercent(value)).toBeCloseTo(want, 10)
  })

  it('writes marks with one decimal in the language', () => {
    expect([markText(0, 'en'), markText(7.25, 'en'), markText(7.96, 'ru'), markText(6, 'uz')]).toEqual(['0.0', '7.3', '8,0', '6,0'])
  })
})

describe('rubric rows', () => {
  const t = (key: string) => ({ 'crm.team.rubric.greeting': 'Greeting (tr)' })[key] ?? key

  it('orders rows by the rubric and puts unknown keys after them in their order', () => {
    const rows = [{ key: 'tone' }, { key: 'zeal' }, { key: 'greeting' }, { key: 'alpha' }, { key: 'closing' }]
    expect(sortRubric(rows).map((r) => r.key)).toEqual(['greeting', 'closing', 'tone', 'zeal', 'alpha'])
  })

  it('labels a row by its translation, else its own label, else its key', () => {
    expect(rubricLabel({ key: 'greeting', label: 'Hello' }, t)).toBe('Greeting (tr)')
    expect(rubricLabel({ key: 'zeal', label: 'Zeal' }, t)).toBe('Zeal')
    expect(rubricLabel({ key: 'zeal', label: '' }, t)).toBe('zeal')
  })
})

describe('the staff rubric table', () => {
  const full = (mark: number) => ['greeting', 'discovery', 'value', 'objections', 'closing', 'script', 'tone'].map((key) => ({ key, score: mark, comment: '' }))
  const agents = [
    { user: { id: 1, full_name: 'Aziz' }, rubric: [...full(8), { key: 'extra', label: 'Extra', score: 6, comment: ' Keep going ' }] },
    // no reviewed call: every mark 0.0, still counted
    { user: { id: 2, full_name: 'Dilnoza' }, rubric: full(0) },
    { user: { id: 3, full_name: 'Kamol' }, rubric: [] },
  ]

  it('counts a 0.0 mark in the mean, shows no cell for a key the agent lacks, and keeps only rows someone holds', () => {
    const rows = rubricTable(agents)
    expect(rows.map((r) => r.key)).toEqual(['greeting', 'discovery', 'value', 'objections', 'closing', 'script', 'tone', 'extra'])
    const greeting = rows[0]
    expect(greeting.cells).toEqual([{ mark: 8, comment: '' }, { mark: 0, comment: '' }, null])
    expect(greeting.team).toBe(4)
    const extra = rows[7]
    expect(extra.label).toBe('Extra')
    expect(extra.cells).toEqual([{ mark: 6, comment: 'Keep going' }, null, null])
    expect(extra.team).toBe(6)
  })

  it('has no rows when nobody holds a mark', () => {
    expect(rubricTable([{ user: { id: 1 }, rubric: [{ key: 'greeting', score: null }] }, { user: { id: 2 } }])).toEqual([])
  })
})

describe('charts of a card', () => {
  it('draws 09:00 to 20:00 from the count per hour, leaving 08:00 and 21:00 out', () => {
    const hours = Array.from({ length: 24 }, (_, h) => h)
    const { labels, counts } = hourBars(hours)
    expect(labels[0]).toBe('09:00')
    expect(labels[11]).toBe('20:00')
    expect(counts).toEqual([9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20])
    expect(hourBars(null).counts.every((c) => c === 0)).toBe(true)
  })

  it('dates the trend so that its last point is today', () => {
    expect(trendDays(3, '2026-12-01')).toEqual(['2026-11-29', '2026-11-30', '2026-12-01'])
    expect(trendDays(0, '2026-12-01')).toEqual([])
  })
})
