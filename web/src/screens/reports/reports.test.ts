import { describe, expect, it } from 'vitest'
import type { FunnelRow, HeatCell, SourceRow } from '../../api'
import { bestTime, donutSlices, forecastLines, heatShade, periodOf, sectionOf, sourceTotals, sortRows } from './reports'

describe('the heatmap colour rule', () => {
  const values = [0, 25, 50, 100]
  it.each([
    [0, 0, false], // a zero takes no colour at all
    [25, 31, false],
    [50, 51, false],
    [61, 60, true], // light text from t above 0.6
    [100, 92, true],
  ])('a value of %i takes %i %% of the colour', (v, share, light) => {
    expect(heatShade(v, [...values, 61])).toEqual({ share, light })
  })

  it('counts from the smallest value when it is below 0, and a zero span as 1', () => {
    expect(heatShade(-10, [-10, 10]).share).toBe(10)
    expect(heatShade(5, [5, 5], { min: 5, max: 5 })).toEqual({ share: 10, light: false })
  })

  it('keeps a given scale even when the values span less', () => {
    expect(heatShade(50, [40, 50], { min: 0, max: 100 }).share).toBe(51)
  })
})

describe('the donut', () => {
  const s = (name: string, value: number) => ({ name, value })

  it('sorts by value and keeps up to six slices as they are', () => {
    const out = donutSlices([s('a', 1), s('b', 5), s('c', -3), s('d', 2)], 'Other')
    expect(out.map((x) => [x.name, x.value])).toEqual([['b', 5], ['d', 2], ['a', 1], ['c', 0]])
  })

  it('folds everything after the fifth into "Other" when there are more than six', () => {
    const out = donutSlices([1, 2, 3, 4, 5, 6, 7].map((v) => s(`c${v}`, v)), 'Other')
    expect(out.map((x) => x.name)).toEqual(['c7', 'c6', 'c5', 'c4', 'c3', 'Other'])
    expect(out[5]).toEqual({ name: 'Other', value: 3, other: true })
  })
})

describe('the best time to call', () => {
  const c = (weekday: number, hour: number, calls: number, answered: number): HeatCell => ({ weekday, hour, calls, answered })

  it('needs at least 3 calls, skips Sunday and breaks ties by more calls', () => {
    const cells = [
      c(0, 10, 2, 2), // 100 % but only 2 calls
      c(6, 11, 9, 9), // Sunday
      c(1, 14, 4, 3), // 75 %
      c(2, 9, 8, 6), // 75 % with more calls
      c(3, 12, 10, 5),
    ]
    expect(bestTime(cells)).toEqual({ weekday: 2, hour: 9, share: 75 })
  })

  it('has none when no weekday cell has 3 calls', () => {
    expect(bestTime([c(0, 10, 2, 2), c(6, 10, 5, 5)])).toBeNull()
  })
})

describe('the address', () => {
  it.each([[7, 7], [30, 30], [90, 90], [14, 30], [Number.NaN, 30]])('days %s reads as %i', (raw, days) => {
    expect(periodOf(raw)).toBe(days)
  })
  it.each([['sources', 'sources'], ['activity', 'activity'], ['nonsense', 'funnel'], [undefined, 'funnel']])('section %s shows %s', (raw, section) => {
    expect(sectionOf(raw)).toBe(section)
  })
})

describe('the forecast and the sources', () => {
  const row = (stage_key: string, kind: FunnelRow['kind'], value: number): FunnelRow => ({
    stage_key, kind, value, name: stage_key, color: null, count: 1, reached: 1, conversion: 0, avg_days: 0,
  })

  it('weights each open stage by its chance from the catalogue, 0 when the catalogue lacks it', () => {
    const lines = forecastLines(
      [row('new', 'open', 1_000_000), row('talk', 'open', 333_333), row('gone', 'open', 10), row('won', 'won', 9)],
      [{ key: 'new', probability: 10 }, { key: 'talk', probability: 80 }],
    )
    expect(lines.map((l) => [l.row.stage_key, l.chance, l.weighted])).toEqual([['new', 10, 100_000], ['talk', 80, 266_666], ['gone', 0, 0]])
    expect(lines[2].width).toBe(3)
  })

  const src = (leads: number, enrolled: number, cost: number) => ({ leads, enrolled, cost }) as SourceRow

  it('adds the sources up, with no share or cost per student when there is nothing to divide by', () => {
    expect(sourceTotals([src(3, 1, 100), src(0, 0, 50), src(4, 1, 0)])).toMatchObject({ leads: 7, enrolled: 2, cost: 150, used: 2, share: 28.6, perEnrolment: 75 })
    expect(sourceTotals([src(0, 0, 10)])).toMatchObject({ share: null, perEnrolment: null })
  })

  it('sorts numbers numerically and text by the language, "-" for descending', () => {
    const rows = [{ name: 'b', leads: 10 }, { name: 'a', leads: 9 }, { name: 'C', leads: 100 }]
    expect(sortRows(rows, '-leads', 'en').map((r) => r.leads)).toEqual([100, 10, 9])
    expect(sortRows(rows, 'name', 'en').map((r) => r.name)).toEqual(['a', 'b', 'C'])
  })
})
