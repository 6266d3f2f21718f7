// The reports' arithmetic on one overview reply: the period and tab of the address, the
// funnel and source tallies, the forecast by stage, the best time to call, and the colour
// rule and slices of the page's own heatmap and donut.
import type { CourseRow, FunnelRow, HeatCell, SourceRow, Stage } from '../../api'

export const PERIODS = [7, 30, 90] as const
export type Period = (typeof PERIODS)[number]

/** Any other value is the 30-day period. */
export function periodOf(value: unknown): Period {
  return (PERIODS as readonly unknown[]).includes(value) ? (value as Period) : 30
}

export { SECTIONS, sectionOf, type Section } from './section'

/** The way in: every step but the lost one, in the reply's order. */
export function funnelSteps(funnel: readonly FunnelRow[]): FunnelRow[] {
  return funnel.filter((f) => f.kind !== 'lost')
}

/** The sources that brought leads, most leads first, at most `n`. */
export function topSources(sources: readonly SourceRow[], n: number): SourceRow[] {
  return sources.filter((s) => s.leads > 0).sort((a, b) => b.leads - a.leads).slice(0, n)
}

export function lostSummary(reasons: ReadonlyArray<{ reason: string; count: number }>) {
  let top: { reason: string; count: number } | null = null
  let total = 0
  for (const r of reasons) {
    total += r.count
    if (r.count > 0 && (!top || r.count > top.count)) top = r
  }
  return { total, top }
}

export interface SourceTotals {
  leads: number
  enrolled: number
  cost: number
  /** Sources that brought a lead. */
  used: number
  /** Enrolled share of the leads, one decimal; null without leads. */
  share: number | null
  /** Everything spent per student; null without enrolments. */
  perEnrolment: number | null
}

export const oneDecimal = (n: number) => Math.sign(n) * Math.round(Math.abs(n) * 10) / 10

export function sourceTotals(sources: readonly SourceRow[]): SourceTotals {
  const leads = sources.reduce((s, r) => s + r.leads, 0)
  const enrolled = sources.reduce((s, r) => s + r.enrolled, 0)
  const cost = sources.reduce((s, r) => s + r.cost, 0)
  return {
    leads,
    enrolled,
    cost,
    used: sources.filter((r) => r.leads > 0).length,
    share: leads > 0 ? oneDecimal((enrolled / leads) * 100) : null,
    perEnrolment: enrolled > 0 ? Math.round(cost / enrolled) : null,
  }
}

export interface ForecastLine {
  row: FunnelRow
  chance: number
  weighted: number
  /** The bar's width in percent of the largest open value, at least 3. */
  width: number
}

/** Each open stage with its chance from the catalogue and what it is likely to bring. */
export function forecastLines(funnel: readonly FunnelRow[], stages: readonly Pick<Stage, 'key' | 'probability'>[]): ForecastLine[] {
  const open = funnel.filter((f) => f.kind === 'open')
  const max = Math.max(0, ...open.map((f) => f.value))
  return open.map((row) => {
    const p = stages.find((s) => s.key === row.stage_key)?.probability
    const chance = typeof p === 'number' && Number.isFinite(p) ? p : 0
    return {
      row,
      chance,
      weighted: Math.round((row.value * chance) / 100),
      width: max > 0 ? Math.max(3, (row.value / max) * 100) : 3,
    }
  })
}

/** A heatmap cell's share of answered calls in whole percent, or null when it had no calls. */
export function answeredShare(cell: HeatCell | undefined): number | null {
  if (!cell || cell.calls <= 0) return null
  return Math.round((cell.answered / cell.calls) * 100)
}

/** Monday to Saturday; hours 9 to 20. */
export const HEAT_DAYS = [0, 1, 2, 3, 4, 5] as const
export const HEAT_HOURS = Array.from({ length: 12 }, (_, i) => 9 + i)

/** The best time to call: at least 3 calls, Monday to Saturday, the highest share, ties to more calls. */
export function bestTime(cells: readonly HeatCell[]): { weekday: number; hour: number; share: number } | null {
  let best: HeatCell | null = null
  for (const c of cells) {
    if (c.calls < 3 || c.weekday < 0 || c.weekday > 5) continue
    if (!best) {
      best = c
      continue
    }
    // compare answered/calls without dividing: a/b > c/d ⇔ a·d > c·b
    const diff = c.answered * best.calls - best.answered * c.calls
    if (diff > 0 || (diff === 0 && c.calls > best.calls)) best = c
  }
  return best ? { weekday: best.weekday, hour: best.hour, share: Math.round((best.answered / best.calls) * 100) } : null
}

export interface HeatScale {
  min?: number
  max?: number
}

/**
 * How strongly a heatmap cell takes the page colour: 0 % for a value of 0, otherwise
 * 10 + 82·t % with t the value's place between min and max; `light` asks for light text.
 */
export function heatShade(value: number, values: readonly number[], scale: HeatScale = {}): { share: number; light: boolean } {
  const max = scale.max ?? Math.max(0, ...values)
  const min = scale.min ?? Math.min(0, ...values)
  const span = max - min === 0 ? 1 : max - min
  const t = Math.min(1, Math.max(0, (value - min) / span))
  return { share: value === 0 ? 0 : Math.round(10 + 82 * t), light: t > 0.6 }
}

export interface Slice {
  name: string
  value: number
  color?: string
  /** The slice that gathers the rest. */
  other?: boolean
}

/** Largest first, negatives as 0; beyond six slices the first five stay and the rest become "Other". */
export function donutSlices(slices: readonly Slice[], otherName: string): Slice[] {
  const sorted = slices.map((s) => ({ ...s, value: Math.max(0, Number(s.value) || 0) })).sort((a, b) => b.value - a.value)
  if (sorted.length <= 6) return sorted
  const rest = sorted.slice(5).reduce((sum, s) => sum + s.value, 0)
  return [...sorted.slice(0, 5), { name: otherName, value: rest, other: true }]
}

/** Courses families asked for: those with leads, most first. */
export function courseSlices(courses: readonly CourseRow[]): Slice[] {
  return courses.filter((c) => c.leads > 0).map((c) => ({ name: c.name, value: c.leads }))
}

/** Rows sorted by a key, "-" in front for descending; numbers numerically, anything else as text. */
export function sortRows<R>(rows: readonly R[], ordering: string, lang: string): R[] {
  const desc = ordering.startsWith('-')
  const key = desc ? ordering.slice(1) : ordering
  if (!key) return [...rows]
  return [...rows].sort((a, b) => {
    const x = (a as Record<string, unknown>)[key]
    const y = (b as Record<string, unknown>)[key]
    const c = typeof x === 'number' && typeof y === 'number' ? x - y : String(x ?? '').localeCompare(String(y ?? ''), lang)
    return desc ? -c : c
  })
}
