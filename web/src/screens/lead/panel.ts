// The drawer's small calculations: how long a lead has been in its stage, the steps
// of the stage picker, tags, the day groups of the timeline and the call cards.

import { dayOf, addDays } from '@orrinvale/kit'

const HOUR = 3_600_000

export interface StageAge {
  unit: 'hours' | 'days'
  n: number
  late: boolean
}

/** Under a full day in hours (nearest, at least 1), else whole days; late past an open stage's limit. */
export function stageAge(changedAt: string | null | undefined, now: number, stage: { kind?: string; sla_hours?: number | null } | null | undefined): StageAge | null {
  const t = changedAt ? Date.parse(changedAt) : NaN
  if (!Number.isFinite(t)) return null
  const ms = Math.max(0, now - t)
  const hours = ms / HOUR
  const sla = stage?.sla_hours
  const late = stage?.kind === 'open' && typeof sla === 'number' && sla > 0 && hours > sla
  if (ms < 24 * HOUR) return { unit: 'hours', n: Math.max(1, Math.round(hours)), late }
  return { unit: 'days', n: Math.floor(ms / (24 * HOUR)), late }
}

export const LOST_REASONS = ['expensive', 'other_centre', 'schedule', 'far', 'no_answer', 'changed_mind'] as const

export interface StepStage {
  key: string
  kind: string
}

export type StepState = 'past' | 'now' | 'ahead'

/** Open stages in catalogue order: before the current one past, the current one now; won: all past; lost: none current. */
export function stepStates(open: readonly StepStage[], current: StepStage | null | undefined): StepState[] {
  if (current?.kind === 'won') return open.map(() => 'past')
  const at = current?.kind === 'open' ? open.findIndex((s) => s.key === current.key) : -1
  if (at < 0) return open.map(() => 'ahead')
  return open.map((_, i) => (i < at ? 'past' : i === at ? 'now' : 'ahead'))
}

/** The list with the typed tag added (trimmed, lower case), or null when there is nothing to add. */
export function addTag(tags: readonly string[], typed: string): string[] | null {
  const tag = typed.trim().toLowerCase()
  if (!tag || tags.includes(tag)) return null
  return [...tags, tag]
}

export function tagList(raw: unknown): string[] {
  return Array.isArray(raw) ? raw.filter((t): t is string => typeof t === 'string') : []
}

export interface DayGroup<T> {
  day: string
  items: T[]
}

/** Newest first by instant text, then cut into calendar days of the zone. */
export function groupByDay<T extends { created_at?: string | null }>(rows: readonly T[], zone: string): DayGroup<T>[] {
  const sorted = [...rows].sort((a, b) => ((b.created_at ?? '') < (a.created_at ?? '') ? -1 : (b.created_at ?? '') > (a.created_at ?? '') ? 1 : 0))
  const groups: DayGroup<T>[] = []
  for (const row of sorted) {
    const day = dayOf(row.created_at, zone) ?? ''
    const last = groups[groups.length - 1]
    if (last && last.day === day) last.items.push(row)
    else groups.push({ day, items: [row] })
  }
  return groups
}

export type DayHeading = { kind: 'today' } | { kind: 'yesterday' } | { kind: 'tomorrow' } | { kind: 'weekday'; day: string } | { kind: 'full'; day: string }

/** Today, yesterday, tomorrow, the weekday form this year, the full date in other years. */
export function dayHeading(day: string, today: string, withTomorrow = false): DayHeading {
  if (day === today) return { kind: 'today' }
  if (day === addDays(today, -1)) return { kind: 'yesterday' }
  if (withTomorrow && day === addDays(today, 1)) return { kind: 'tomorrow' }
  return day.slice(0, 4) === today.slice(0, 4) ? { kind: 'weekday', day } : { kind: 'full', day }
}

/** The tone of a rubric line from its score out of ten. */
export function rubricTone(score: number | null | undefined): 'success' | 'warning' | 'danger' {
  const pct = (typeof score === 'number' && Number.isFinite(score) ? score : 0) * 10
  return pct >= 75 ? 'success' : pct >= 50 ? 'warning' : 'danger'
}

/** A moment in the call as m:ss. */
export function callMoment(seconds: number | null | undefined): string {
  const s = Math.max(0, Math.round(typeof seconds === 'number' && Number.isFinite(seconds) ? seconds : 0))
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}
