// What the Team screen and the report card share: the period in the address, the link to
// a member's card, the rubric's order, labels and mark bands, and percent figures.
import { computed, type WritableComputedRef } from 'vue'
import { addDays, useQueryParam, type Codec, type SegmentOption } from '@orrinvale/kit'
import type { Translate } from '../../i18n'

export const TEAM_DAYS = [7, 30, 90] as const
export type TeamDays = (typeof TEAM_DAYS)[number]
export const DEFAULT_DAYS: TeamDays = 30

/** The period as the address holds it: 7, 30 or 90; anything else is 30, and 30 is not written. */
export const daysCodec: Codec<TeamDays> = {
  parse(raw) {
    const text = Array.isArray(raw) ? raw[0] : raw
    const n = typeof text === 'string' && text.trim() !== '' ? Number(text) : NaN
    return (TEAM_DAYS as readonly number[]).includes(n) ? (n as TeamDays) : DEFAULT_DAYS
  },
  serialize: (v) => (v === DEFAULT_DAYS ? undefined : String(v)),
}

/** The period bound to the route's `days`. */
export function teamDays(): WritableComputedRef<TeamDays> {
  return useQueryParam('days', daysCodec)
}

export function teamDayOptions(t: Translate): SegmentOption[] {
  return TEAM_DAYS.map((d) => ({ value: d, label: t(`crm.common.days.${d}`) }))
}

/** A member's card, keeping a period other than the default. */
export function memberLink(userId: number, days: number): string {
  return days === DEFAULT_DAYS ? `/team/${userId}` : `/team/${userId}?days=${days}`
}

export const rubricOrder = ['greeting', 'discovery', 'value', 'objections', 'closing', 'script', 'tone'] as const

export type MarkTone = 'success' | 'warning' | 'danger'

/** The band of a mark out of 10: strong from 8, fair from 6, else needs work. */
export function markTone(mark: number | null | undefined): MarkTone {
  const m = typeof mark === 'number' && Number.isFinite(mark) ? mark : 0
  return m >= 8 ? 'success' : m >= 6 ? 'warning' : 'danger'
}

export interface RubricRow {
  key: string
  label?: string | null
  score?: number | null
  comment?: string | null
}

export function rubricLabel(row: Pick<RubricRow, 'key' | 'label'>, t: Translate): string {
  const key = `crm.team.rubric.${row.key}`
  const text = t(key)
  if (text !== key) return text
  return row.label ? row.label : row.key
}

const orderOf = (key: string) => {
  const i = (rubricOrder as readonly string[]).indexOf(key)
  return i < 0 ? rubricOrder.length : i
}

/** Rows in the rubric's order; other keys after them, in the order they came. */
export function sortRubric<T extends { key: string }>(rows: readonly T[] | null | undefined): T[] {
  const list = Array.isArray(rows) ? rows.filter((r) => r && typeof r.key === 'string') : []
  return list.map((r, i) => ({ r, i })).sort((a, b) => orderOf(a.r.key) - orderOf(b.r.key) || a.i - b.i).map((x) => x.r)
}

/** A share given as 0..1 becomes a percentage; a figure already in percent stays as it is. */
export function asPercent(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 0
  return n > 0 && n <= 1 ? n * 100 : n
}

/** A mark with one decimal in the page's language. */
export function markText(mark: number, lang: string): string {
  const text = (Math.round(mark * 10) / 10).toFixed(1)
  return lang === 'en' ? text : text.replace('.', ',')
}

export interface TableAgent {
  user: { id: number; full_name?: string | null }
  rubric?: RubricRow[] | null
}

export interface RubricCell {
  mark: number
  comment: string
}

export interface RubricTableRow {
  key: string
  label: string | null
  cells: (RubricCell | null)[]
  team: number | null
}

const markOf = (row: RubricRow | undefined) => (row && typeof row.score === 'number' && Number.isFinite(row.score) ? row.score : null)

/** The staff's rubric table: a row per key any agent holds, a cell per agent, and the team's mean. */
export function rubricTable(agents: readonly TableAgent[]): RubricTableRow[] {
  const keys: string[] = [...rubricOrder]
  for (const a of agents) for (const r of a.rubric ?? []) if (r && typeof r.key === 'string' && !keys.includes(r.key)) keys.push(r.key)
  const rows: RubricTableRow[] = []
  for (const key of keys) {
    let label: string | null = null
    const cells = agents.map((a) => {
      const row = (a.rubric ?? []).find((r) => r && r.key === key)
      if (row?.label && !label) label = row.label
      const mark = markOf(row)
      return mark === null ? null : { mark, comment: typeof row?.comment === 'string' ? row.comment.trim() : '' }
    })
    const present = cells.filter((c): c is RubricCell => c !== null)
    if (present.length === 0) continue
    const team = present.reduce((s, c) => s + c.mark, 0) / present.length
    rows.push({ key, label, cells, team })
  }
  return rows
}

export const FIRST_HOUR = 9
export const LAST_HOUR = 20

/** Calls per hour of the day, 09:00 to 20:00, from the card's count per hour (index = hour). */
export function hourBars(hours: unknown): { labels: string[]; counts: number[] } {
  const list = Array.isArray(hours) ? hours : []
  const labels: string[] = []
  const counts: number[] = []
  for (let h = FIRST_HOUR; h <= LAST_HOUR; h++) {
    labels.push(`${String(h).padStart(2, '0')}:00`)
    const v = list[h]
    counts.push(typeof v === 'number' && Number.isFinite(v) ? v : 0)
  }
  return { labels, counts }
}

/** The day of each trend point: one per day, the last one today. */
export function trendDays(count: number, today: string): string[] {
  return Array.from({ length: Math.max(0, count) }, (_, i) => addDays(today, i - (count - 1)))
}

/** How late a first response is against the target: danger above 6 times it, warning above twice. */
export function responseTone(minutes: unknown, target: number): 'danger' | 'warning' | null {
  const m = typeof minutes === 'number' && Number.isFinite(minutes) ? minutes : 0
  if (m > 6 * target) return 'danger'
  if (m > 2 * target) return 'warning'
  return null
}

/** The script share's band: danger below 60 %, warning below 75 %. */
export function scriptTone(percent: number): 'danger' | 'warning' | null {
  return percent < 60 ? 'danger' : percent < 75 ? 'warning' : null
}

/** The first-response target of the settings, 5 when unset. */
export function responseTarget(settings: { first_response_minutes?: unknown } | null | undefined): number {
  const v = settings?.first_response_minutes
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 5
}

export const useTeamPeriod = () => {
  const days = teamDays()
  return { days, model: computed({ get: () => days.value as number, set: (v: number | string) => (days.value = daysCodec.parse(String(v))) }) }
}
